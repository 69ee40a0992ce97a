#include "core/video/process_file.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "core/errors/structured.hpp"
#include "core/logging/log.hpp"
#include "core/video/encode_runner.hpp"
#include "core/video/err_ctx.hpp"
#include "core/video/file_failures.hpp"
#include "core/video/output_paths.hpp"
#include "platform/files.hpp"

namespace velmora::core {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Duration agreement of a result with its source: the larger of these.
constexpr int64_t kVerifySlackMs = 500;
constexpr double kVerifySlackShare = 0.02;

int64_t fileSizeOr(const std::string& path, int64_t otherwise) {
  std::error_code ec;
  auto n = fs::file_size(path, ec);
  return ec ? otherwise : static_cast<int64_t>(n);
}

bool samePath(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec);
}

int orientationOf(int64_t w, int64_t h) {
  return w > h ? 1 : (w < h ? -1 : 0);
}

// A result that could not take its final name stays where it was written, and
// the text says where.
Error commitError(const std::string& tmp, const Error& cause) {
  return jobFileErrorAs(fmt::format("成品改名失败（临时文件 {}）", tmp), cause,
                        JobPlace::OutputFolder, "成品改名失败", tmp);
}

}  // namespace

std::string_view orientationWord(int64_t width, int64_t height) {
  switch (orientationOf(width, height)) {
    case 1:
      return "横屏";
    case -1:
      return "竖屏";
    default:
      return "方形";
  }
}

Error jobError(const Context& ctx, const Error& err) {
  if (ctx.cancelled() || err.has(ErrorCode::Cancelled)) return errProcessCancelled();
  return err;
}

Status checkOutputDir(const std::string& dir) {
  std::error_code ec;
  fs::path p(dir);
  if (!p.is_absolute() || !fs::is_directory(p, ec))
    return fail(errorf("输出目录不存在或不是目录: {}", dir));
  return {};
}

Result<ProcessResult> copyOriginalAsResult(const std::string& source, const std::string& folder,
                                           const std::string& stem, const std::string& suffix,
                                           const Context& ctx) {
  const std::string ext = copyExtension(source);
  auto tmp = createResultTemp(folder, ext);
  if (!tmp) return fail(tmp.error());
  TempResult guard(*tmp);
  if (auto st = copyFileContent(source, *tmp, ctx); !st) {
    if (ctx.done() || st.error().has(ErrorCode::Cancelled)) return fail(jobError(ctx, st.error()));
    // Either side may have refused; the source was readable a moment ago, so
    // the folder is the likelier one.
    return fail(jobFileError(st.error(), JobPlace::OutputFolder, "复制原视频失败", source));
  }
  auto final = commitResult(*tmp, folder, stem + suffix + ext);
  if (!final) return fail(commitError(*tmp, final.error()));
  guard.release();
  return ProcessResult{"done", *final};
}

ResultCheck resultCheckFor(const VideoFileMeta& shown, const ProcessVideoRequest& request,
                           int64_t width, int64_t height, int64_t sourceDurationMs) {
  const ProcessPlan expected = buildProcessPlan(shown, request);
  return ResultCheck{width, height, sourceDurationMs, expected.width, expected.height};
}

Status verifyResult(const std::string& path, const ResultCheck& check, const Context& ctx,
                    std::chrono::milliseconds probeTimeout) {
  auto m = ProbeVideoFile(path, ctx, probeTimeout);
  if (!m) return fail(wrapf(m.error(), "成品校验失败: {}", m.error()));
  if (orientationOf(m->Width, m->Height) !=
      orientationOf(check.displayedWidth, check.displayedHeight))
    return fail(
        errorf("成品校验失败: 成品画面为{}（{}x{}），原视频按显示画面应得{}（{}x{}），已保留原视频",
               orientationWord(m->Width, m->Height), m->Width, m->Height,
               orientationWord(check.displayedWidth, check.displayedHeight), check.displayedWidth,
               check.displayedHeight));
  if (m->Width != check.width || m->Height != check.height)
    return fail(errorf("成品校验失败: 尺寸 {}x{}，应为 {}x{}", m->Width, m->Height, check.width,
                       check.height));
  if (const int64_t sourceDurationMs = check.sourceDurationMs; sourceDurationMs > 0) {
    const int64_t slack = std::max<int64_t>(
        kVerifySlackMs,
        static_cast<int64_t>(kVerifySlackShare * static_cast<double>(sourceDurationMs)));
    if (std::llabs(m->DurationMs - sourceDurationMs) > slack)
      return fail(errorf("成品校验失败: 时长 {} ms，源 {} ms", m->DurationMs, sourceDurationMs));
  }
  return {};
}

Result<ProcessResult> VideoEngine::ProcessVideoFile(const ProcessVideoRequest& req) {
  const auto started = Clock::now();
  const bool inPlace = req.FileMode == "inplace";
  if (req.ID.empty() || req.Input.empty() || (!inPlace && req.OutputDir.empty()))
    return fail(Error::make("处理参数不完整"));
  if (auto st = checkInputFile(req.Input); !st) return fail(st.error());
  if (!inPlace)
    if (auto st = checkOutputDir(req.OutputDir); !st) return fail(st.error());

  // Registered before any work, so a cancel while probing or waiting for the
  // encoder choice is not lost.
  ProcCancelGuard reg(*this, req.ID);
  const Context& ctx = reg.ctx();
  // A cancel that came before the request ends the job before anything runs.
  if (ctx.done()) return fail(errProcessCancelled());
  const std::string folder = inPlace ? fs::path(req.Input).parent_path().string() : req.OutputDir;

  // In place, the source as ffprobe shows it is read first, while it is sure to be there and
  // untouched: the result is checked against it before the source goes, and the plan is built
  // from it too, so one probe serves both.
  std::optional<VideoFileMeta> shown;
  if (inPlace) {
    auto s = core::ProbeVideoFile(req.Input, ctx, limits_.probeTimeout);
    if (!s) return fail(jobError(ctx, s.error()));
    shown = *s;
  }
  auto probed = processSourceMeta(req.Input, inPlace ? shown : req.Prefetch,
                                  needsSourceBitrate(req.BitrateMode, req.BitrateBoost), ctx,
                                  limits_.probeTimeout);
  if (!probed) return fail(jobError(ctx, probed.error()));
  VideoFileMeta meta = *probed;
  const std::string stem = fileStem(req.Input);
  const ProcessPlan plan = buildProcessPlan(meta, req);
  if (auto st = checkPlanSize(plan); !st) return fail(st.error());

  if (plan.filter.empty()) {
    if (inPlace) return ProcessResult{"skipped", ""};
    return copyOriginalAsResult(req.Input, folder, stem, plan.suffix, ctx);
  }
  if (ctx.done()) return fail(errProcessCancelled());
  meta = ensureFrameRateMeta(req.Input, meta, ctx, limits_.probeTimeout);

  std::error_code ec;
  const auto sourceSize = fs::file_size(req.Input, ec);
  if (ec)
    return fail(jobFileError(Error::fromErrno(ec.value()), JobPlace::SourceRead,
                             "读取源文件大小失败", req.Input));

  auto exe = toolchainProgram("ffmpeg");
  if (!exe) return fail(exe.error());
  std::string encoder{kSoftwareEncoder};
  if (!planNeedsSoftwareEncoder(plan)) {
    auto chosen = h264Encoder(ctx);
    if (!chosen) return fail(errProcessCancelled());
    encoder = *chosen;
  }
  if (ctx.done()) return fail(errProcessCancelled());

  // Every result is written under a hidden name in its destination and only
  // then takes its final name, so two jobs never write into one file.
  auto tmpPath = createResultTemp(folder, ".mp4");
  if (!tmpPath) return fail(tmpPath.error());
  TempResult tmp(*tmpPath);

  const std::string errCtx = videoProcErrCtx(&meta, encoder, "处理", req);
  EncodeJob job{req.Input, plan.filter, tmp.path(), meta, req, plan.width, plan.height};
  Status st = runEncodeWithFallback(
      ctx, *exe, [&job](const std::string& enc, bool hw) { return job.args(enc, hw); }, encoder,
      meta.DurationMs, [this, &req](int p) { emitProgress(req.ID, p); }, errCtx);
  if (!st) return fail(jobError(ctx, st.error()));
  if (ctx.done()) return fail(errProcessCancelled());

  const int64_t outSize = fileSizeOr(tmp.path(), -1);
  const bool notMorePixels = meta.Width < 1 || meta.Height < 1 ||
                             int64_t{meta.Width} * meta.Height >= plan.width * plan.height;
  if (notMorePixels && outSize >= 0 && outSize >= static_cast<int64_t>(sourceSize)) {
    removeQuietly(tmp.path());
    tmp.release();
    Logf("[视频处理] {} 处理结果 {} 字节不小于源 {} 字节，{}", req.Input, outSize, sourceSize,
         inPlace ? "保留原视频" : "复制原视频");
    if (inPlace) return ProcessResult{"skipped", ""};
    return copyOriginalAsResult(req.Input, folder, stem, plan.suffix, ctx);
  }

  std::string output;
  const std::string name = stem + plan.suffix + ".mp4";
  if (inPlace) {
    const ResultCheck check = resultCheckFor(*shown, req, plan.width, plan.height, meta.DurationMs);
    if (auto v = verifyResult(tmp.path(), check, ctx, limits_.probeTimeout); !v)
      return fail(jobError(ctx, v.error()));
    const fs::path sameName = fs::path(folder) / name;
    if (samePath(sameName, req.Input)) {
      // The result takes the source's own name: one rename replaces it, so
      // there is never a moment without the video under that name.
      std::error_code rc;
      fs::rename(tmp.path(), req.Input, rc);
      if (rc) {
        const std::string kept = tmp.path();
        tmp.release();  // kept for the user, as the message says
        return fail(commitError(kept, Error::fromErrno(rc.value())));
      }
      tmp.release();
      output = req.Input;
    } else {
      auto final = commitResult(tmp.path(), folder, name);
      if (!final) {
        tmp.release();  // kept for the user, as the message says
        return fail(commitError(*tmpPath, final.error()));
      }
      tmp.release();
      if (auto rm = platform::removeFile(req.Input); !rm) {
        removeQuietly(*final);
        return fail(jobFileErrorAs("替换原视频失败", rm.error(), JobPlace::SourceRemoval,
                                   "删除原视频失败", req.Input));
      }
      output = *final;
    }
  } else {
    auto final = commitResult(tmp.path(), folder, name);
    if (!final) {
      tmp.release();
      return fail(commitError(*tmpPath, final.error()));
    }
    tmp.release();
    output = *final;
  }

  emitProgress(req.ID, 100);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
  Logf("[视频处理] {} -> {} 大小 {} -> {} 字节 编码器 {} 耗时 {} ms", req.Input, output, sourceSize,
       fileSizeOr(output, 0), encoder, ms);
  return ProcessResult{"done", output};
}

}  // namespace velmora::core
