/*
 * Makes several distinct copies of one video, by encoding each with its own noise seed (runDeep)
 * or by copying streams with a random comment tag (runFast). FissionVideo checks the request,
 * registers the cancel token and fills a Task that both paths share. Scaling or padding is done
 * once into a scratch file, from which the variants are then made. Each variant is written to a
 * temporary file in the results' folder, committed under its final name and hashed in the
 * background. Hashes are collected and compared before an in-place source is verified against and
 * removed.
 */
#include "core/video/fission.hpp"

#include <filesystem>
#include <future>
#include <optional>

#include "core/errors/structured.hpp"
#include "core/logging/log.hpp"
#include "core/util/text.hpp"
#include "core/video/encode_runner.hpp"
#include "core/video/engine.hpp"
#include "core/video/err_ctx.hpp"
#include "core/video/file_failures.hpp"
#include "core/video/output_paths.hpp"
#include "core/video/process_file.hpp"
#include "core/video/variant_copy.hpp"
#include "platform/file_copy.hpp"
#include "platform/files.hpp"

namespace velmora::core {

namespace {

namespace fs = std::filesystem;

// Deleted on every way out of the task.
class ScratchFile {
 public:
  // Copying is ruled out because two owners would each delete the same path. path stays empty when
  // a task needs no preprocessing.
  ScratchFile() = default;
  ~ScratchFile() { removeQuietly(path); }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  std::string path;
};

// All streams are mapped and copied without encoding, so the comment tag is what sets one
// variant's bytes apart from another's. faststart puts the index (moov) ahead of the media data.
std::vector<std::string> copyArgs(const std::string& in, const std::string& tag,
                                  const std::string& out) {
  return {"-hide_banner", "-y",         "-hwaccel",  "auto",   "-i",        in,
          "-map",         "0",          "-c",        "copy",   "-metadata", "comment=" + tag,
          "-movflags",    "+faststart", "-progress", "pipe:1", "-nostats",  out};
}

// State of one running task, filled by FissionVideo and updated by runDeep or runFast. engine, req
// and ctx are references, so their objects must outlive the Task.
struct Task {
  VideoEngine& engine;
  const FissionVideoRequest& req;
  const Context& ctx;
  std::string folder;
  std::string stem;
  std::string ffmpeg;
  ProcessVideoRequest base;  // B
  ProcessVideoRequest r0;    // B with id and input
  FissionVideoResult result;
  // While hashing is on, hashes[i] belongs to result.Manifest[i]. The futures are shared because
  // runFast reads them and FissionVideo reads them again; a plain future allows one get().
  std::vector<std::shared_future<Result<std::string>>> hashes;
  // What each variant must look like before a source is deleted.
  int64_t width = 0, height = 0, durationMs = 0;

  void emit(int64_t percent) { engine.emitProgress(req.ID, static_cast<int>(percent)); }

  // Hashing runs on the other core while the next variant is written.
  void addVariant(const std::string& path, std::string differs) {
    FissionVariant v;
    v.Path = path;
    v.Name = fs::path(path).filename().string();
    v.Differs = std::move(differs);
    result.Outputs.push_back(path);
    result.Manifest.push_back(std::move(v));
    if (!engine.limits().hashVariants) return;
    // The path is captured by value, so the hash doesn't depend on the manifest, whose storage may
    // move as it grows.
    hashes.push_back(std::async(std::launch::async, [path] { return sha256File(path); }).share());
  }
};

// Returns the path that commitResult reports; callers record that one rather than rebuilding it
// from name. On failure the message names the temporary file.
Result<std::string> commitNamed(const std::string& tmp, const std::string& folder,
                                const std::string& name) {
  auto final = commitResult(tmp, folder, name);
  if (!final)
    return fail(jobFileErrorAs(fmt::format("成品改名失败（临时文件 {}）", tmp), final.error(),
                               JobPlace::OutputFolder, "成品改名失败", tmp));
  return final;
}

// Encodes every variant separately. A non-empty plan filter is first applied in one encode to a
// scratch file, which fills 0 to 50 percent; otherwise the variants are encoded straight from the
// input and share the whole range.
Status runDeep(Task& t) {
  const auto& req = t.req;
  auto probed = processSourceMeta(req.Input, req.Prefetch,
                                  needsSourceBitrate(req.BitrateMode, req.BitrateBoost), t.ctx,
                                  t.engine.limits().probeTimeout);
  if (!probed) return fail(jobError(t.ctx, probed.error()));
  VideoFileMeta meta =
      ensureFrameRateMeta(req.Input, *probed, t.ctx, t.engine.limits().probeTimeout);
  const ProcessPlan plan = buildProcessPlan(meta, t.base);
  if (auto st = checkPlanSize(plan); !st) return st;
  std::string encoder{kSoftwareEncoder};
  if (!planNeedsSoftwareEncoder(plan)) {
    auto chosen = t.engine.h264Encoder(t.ctx);
    // h264Encoder fails only when the context is done, so the failure is reported as a
    // cancellation.
    if (!chosen) return fail(errProcessCancelled());
    encoder = *chosen;
  }

  std::string src = req.Input;
  VideoFileMeta srcMeta = meta;
  int64_t base = 0;
  ScratchFile scratch;
  std::string pre;
  if (!plan.filter.empty()) {
    auto tmp = createPrivateTemp("velmora-fission-deep-", ".mp4");
    if (!tmp) return fail(tmp.error());
    scratch.path = *tmp;
    EncodeJob job{req.Input, plan.filter, scratch.path, meta, t.base, plan.width, plan.height};
    Status st = runEncodeWithFallback(
        t.ctx, t.ffmpeg, [&job](const std::string& e, bool hw) { return job.args(e, hw); }, encoder,
        meta.DurationMs, [&t](int p) { t.emit(p * 50 / 100); },
        videoProcErrCtx(&meta, encoder, fmt::format("裂变-深度-预处理(共{}份)", req.Count), t.r0));
    if (!st) return fail(jobError(t.ctx, st.error()));
    // The variants' plans and bitrates must rest on the file they are really encoded from, so the
    // scratch file is probed instead of reusing the source's figures.
    auto m = ProbeVideoFile(scratch.path, t.ctx, t.engine.limits().probeTimeout);
    if (!m) return fail(jobError(t.ctx, m.error()));
    srcMeta = *m;
    src = scratch.path;
    base = 50;
    pre = " pre=" + plan.suffix;
  }
  // These are the expectations for the in-place check: size from the first plan, duration from the
  // original source.
  t.width = plan.width;
  t.height = plan.height;
  t.durationMs = meta.DurationMs;

  const int64_t span = 100 - base;
  for (int64_t i = 1; i <= req.Count; ++i) {
    if (t.ctx.done()) return fail(errProcessCancelled());
    ProcessVideoRequest ri = t.base;
    ri.NoiseSeed = i;
    const ProcessPlan pi = buildProcessPlan(srcMeta, ri);
    const std::string name = t.stem + plan.suffix + fmt::format("_裂变{}", i) + ".mp4";
    auto tmp = createResultTemp(t.folder, ".mp4");
    if (!tmp) return fail(tmp.error());
    TempResult out(*tmp);
    // Integer shares of the progress range: with base 50, span 50 and Count 4, variant 2 starts at
    // 50 + 50*1/4 = 62 with share 12, so half-way it shows 68. The emit after the commit is
    // computed afresh and gives 75, so rounding losses don't add up.
    const int64_t start = base + span * (i - 1) / req.Count;
    const int64_t share = span / req.Count;
    // For the error context only: it keeps the task's id and original input, while the stage text
    // names the file actually encoded.
    ProcessVideoRequest ctxReq = t.r0;
    ctxReq.NoiseSeed = i;
    EncodeJob job{src, pi.filter, out.path(), srcMeta, ri, pi.width, pi.height};
    Status st = runEncodeWithFallback(
        t.ctx, t.ffmpeg, [&job](const std::string& e, bool hw) { return job.args(e, hw); }, encoder,
        srcMeta.DurationMs, [&t, share, start](int p) { t.emit(p * share / 100 + start); },
        videoProcErrCtx(&srcMeta, encoder,
                        fmt::format("裂变-深度-第{}/{}条(实际编码输入={})", i, req.Count, src),
                        ctxReq));
    if (!st) return fail(jobError(t.ctx, st.error()));
    auto final = commitNamed(out.path(), t.folder, name);
    if (!final) return fail(final.error());
    // Released only after the commit, so an earlier return leaves the temporary file in the
    // guard's hands.
    out.release();
    t.addVariant(*final, fmt::format("noise_seed={}{}", i, pre));
    t.emit(base + span * i / req.Count);
  }
  return {};
}

// One fast variant into a temporary file of the destination: the copy
// command, or for later variants a patched kernel copy of the first.
struct FastMaker {
  Task& t;
  std::string src;
  std::string ext;
  // The first variant's committed path and where its tag sits in it.
  std::string firstPath;
  // Empty until the first variant is committed, and still empty if its tag wasn't found; in both
  // cases make() runs the FFmpeg copy.
  std::vector<uint64_t> tagOffsets;

  Status runCopy(const std::string& tag, const std::string& out, int64_t j) {
    // Duration 0 and no callback: a stream copy reports no percentage of its own, and runFast
    // emits one step per finished variant.
    return runFFmpegEncode(t.ctx, t.ffmpeg, copyArgs(src, tag, out), 0, nullptr,
                           fmt::format("任务={} 阶段=裂变-快速-复制(第{}/{}份) 输入={} 处理后源={}",
                                       t.req.ID, j, t.req.Count, t.req.Input, src));
  }

  // Writes variant j with tag into a new temporary file; its path.
  Result<std::string> make(const std::string& tag, int64_t j) {
    auto tmp = createResultTemp(t.folder, ext);
    if (!tmp) return fail(tmp.error());
    TempResult out(*tmp);
    Status st;
    if (!firstPath.empty() && !tagOffsets.empty()) {
      st = writePatchedCopy(firstPath, out.path(), tagOffsets, tag, t.ctx);
      // After a cancellation the raw error is kept, so no file reason is worded or logged for it,
      // and jobError gets it with the context.
      if (!st && !t.ctx.done())
        st = fail(jobFileError(st.error(), JobPlace::OutputFolder, "写入裂变副本失败", t.folder));
    } else {
      st = runCopy(tag, out.path(), j);
    }
    if (!st) return fail(jobError(t.ctx, st.error()));
    // From here the caller owns the file and must commit or remove it.
    out.release();
    return *tmp;
  }
};

// Copies streams instead of encoding. Only a request with scaling or padding is probed and, if the
// plan has a filter, encoded once into a scratch file for 0 to 70 percent; the copies are then
// taken from that file.
Status runFast(Task& t) {
  const auto& req = t.req;
  std::string src = req.Input;
  std::string suffix0;
  int64_t base = 0;
  ScratchFile scratch;
  std::string pre;
  std::optional<VideoFileMeta> meta;
  if (req.ScaleMin > 0 || req.ScaleMax > 0 || !req.PadMode.empty()) {
    auto probed = processSourceMeta(req.Input, req.Prefetch,
                                    needsSourceBitrate(req.BitrateMode, req.BitrateBoost), t.ctx,
                                    t.engine.limits().probeTimeout);
    if (!probed) return fail(jobError(t.ctx, probed.error()));
    meta = *probed;
    const ProcessPlan plan = buildProcessPlan(*meta, t.base);
    // Scaling may be requested and still yield no filter; the copies then come from the source
    // itself and t.width stays 0.
    if (!plan.filter.empty()) {
      if (auto st = checkPlanSize(plan); !st) return st;
      meta = ensureFrameRateMeta(req.Input, *meta, t.ctx, t.engine.limits().probeTimeout);
      auto tmp = createPrivateTemp("velmora-fission-", ".mp4");
      if (!tmp) return fail(tmp.error());
      scratch.path = *tmp;
      std::string encoder{kSoftwareEncoder};
      if (!planNeedsSoftwareEncoder(plan)) {
        auto chosen = t.engine.h264Encoder(t.ctx);
        if (!chosen) return fail(errProcessCancelled());
        encoder = *chosen;
      }
      EncodeJob job{req.Input, plan.filter, scratch.path, *meta, t.base, plan.width, plan.height};
      Status st = runEncodeWithFallback(
          t.ctx, t.ffmpeg, [&job](const std::string& e, bool hw) { return job.args(e, hw); },
          encoder, meta->DurationMs, [&t](int p) { t.emit(p * 70 / 100); },
          videoProcErrCtx(&*meta, encoder, fmt::format("裂变-快速-预处理(共{}份)", req.Count),
                          t.r0));
      if (!st) return fail(jobError(t.ctx, st.error()));
      src = scratch.path;
      suffix0 = plan.suffix;
      base = 70;
      pre = " pre=" + plan.suffix;
      t.width = plan.width;
      t.height = plan.height;
    }
  }
  // Zero width means that no preprocessing took place. In the other branch meta is certain to be
  // set, because only the preprocessing above assigns a width.
  if (t.width == 0) {
    // The variants are the source's own picture; only an in-place task needs
    // its size (to check them before the source goes).
    if (req.FileMode == "inplace") {
      auto m = ProbeVideoFile(req.Input, t.ctx, t.engine.limits().probeTimeout);
      if (!m) return fail(jobError(t.ctx, m.error()));
      t.width = m->Width;
      t.height = m->Height;
      t.durationMs = m->DurationMs;
    }
  } else {
    t.durationMs = meta->DurationMs;
  }

  // Stream copies are about the size of their source each: a disk that
  // cannot hold them all is refused before the first byte is written.
  std::error_code ec;
  // Measures the file being copied, which is the scratch file after preprocessing. If either size
  // can't be read, the check is skipped.
  const auto srcSize = fs::file_size(src, ec);
  if (!ec) {
    auto free = platform::freeSpace(t.folder);
    // Dividing the free space avoids overflow in size times Count, and Count is at least 2 here.
    // With 1000 bytes free and 3 copies the limit is 333: a 333-byte source passes, a 334-byte one
    // is refused.
    if (free && *free / static_cast<uint64_t>(req.Count) < srcSize) return fail(errDiskFull());
  }

  // The extension follows the original input even when src is the .mp4 scratch file, so a .mov
  // input still gives .mov variants.
  FastMaker maker{t, src, fissionOutputExt(req.Input), {}, {}};
  for (int64_t j = 1; j <= req.Count; ++j) {
    if (t.ctx.done()) return fail(errProcessCancelled());
    auto tag = randomTag();
    if (!tag) return fail(tag.error());
    auto tmp = maker.make(*tag, j);
    if (!tmp) return fail(tmp.error());
    const std::string name = t.stem + suffix0 + fmt::format("_裂变{}", j) + maker.ext;
    auto final = commitNamed(*tmp, t.folder, name);
    if (!final) return fail(final.error());
    // The offsets are looked up in the committed file, since its final path is what later patched
    // copies read from.
    if (j == 1) {
      maker.firstPath = *final;
      maker.tagOffsets = findTagInMoov(*final, *tag);
      if (maker.tagOffsets.empty())
        Logf("[视频处理] 裂变首份 {} 的 moov 中找不到标记，其余各份逐份复制", *final);
    }
    t.addVariant(*final, "comment=" + *tag + pre);
    // With base 70 and Count 3 the steps are 80, 90 and 100; with base 0 they are 33, 66 and 100.
    t.emit(base + (100 - base) * j / req.Count);
  }

  if (!t.engine.limits().hashVariants) return {};
  // Pairwise distinct: a duplicate (which a patched copy could only be by a
  // repeated random tag) is made again once with a fresh tag.
  for (std::size_t a = 0; a < t.hashes.size(); ++a) {
    // Blocks until this variant's hash is ready, so no hash is still running on a file that the
    // loop below may replace.
    auto h = t.hashes[a].get();
    if (!h) return fail(h.error());
    t.result.Manifest[a].Sha256 = *h;
  }
  // Each variant is compared with those before it, which are settled by then. The break allows one
  // replacement per variant; its new hash isn't compared again here but in FissionVideo's final
  // check, which fails the task on a repeat.
  for (std::size_t b = 1; b < t.result.Manifest.size(); ++b) {
    for (std::size_t a = 0; a < b; ++a) {
      if (t.result.Manifest[a].Sha256 != t.result.Manifest[b].Sha256) continue;
      if (t.ctx.done()) return fail(errProcessCancelled());
      auto tag = randomTag();
      if (!tag) return fail(tag.error());
      // Variant numbers start at 1, so manifest index 1 is variant 2.
      const int64_t j = static_cast<int64_t>(b) + 1;
      auto tmp = maker.make(*tag, j);
      if (!tmp) return fail(tmp.error());
      std::error_code rc;
      // The rename replaces the duplicate under its existing name, so Outputs and the manifest
      // path stay valid.
      fs::rename(*tmp, t.result.Manifest[b].Path, rc);
      if (rc) {
        // make() has already given up its guard, so the file must be removed by hand.
        removeQuietly(*tmp);
        return fail(jobFileErrorAs("替换重复裂变结果失败", Error::fromErrno(rc.value()),
                                   JobPlace::OutputFolder, "替换重复裂变结果失败",
                                   t.result.Manifest[b].Path));
      }
      auto h = sha256File(t.result.Manifest[b].Path);
      if (!h) return fail(h.error());
      t.result.Manifest[b].Sha256 = *h;
      t.result.Manifest[b].Differs = "comment=" + *tag + pre;
      break;
    }
  }
  return {};
}

}  // namespace

// Keeps .mov in any letter case and turns every other extension, or none, into .mp4: "a.MOV" gives
// ".mov", "a.mkv" gives ".mp4".
std::string fissionOutputExt(const std::string& path) {
  std::string ext = asciiLower(fs::path(path).extension().string());
  return ext == ".mov" ? ".mov" : ".mp4";
}

// Checks the request before registering it, so an incomplete one never enters the cancel registry.
// In-place tasks need no output folder, because the results go beside the source.
Result<FissionVideoResult> VideoEngine::FissionVideo(const FissionVideoRequest& req) {
  const bool inPlace = req.FileMode == "inplace";
  if (req.ID.empty() || req.Input.empty() || (!inPlace && req.OutputDir.empty()) || req.Count < 2)
    return fail(Error::make("裂变参数不完整"));
  if (auto st = checkInputFile(req.Input); !st) return fail(st.error());
  if (!inPlace)
    if (auto st = checkOutputDir(req.OutputDir); !st) return fail(st.error());
  auto ffmpeg = toolchainProgram("ffmpeg");
  if (!ffmpeg) return fail(ffmpeg.error());

  // Declared before the Task, which refers to its context, and so destroyed after it.
  ProcCancelGuard reg(*this, req.ID);
  if (req.Mode != "deep" && req.Mode != "fast") return fail(Error::make("未知裂变模式"));
  // A cancel that came before the request ends the task before anything runs.
  if (reg.ctx().done()) return fail(errProcessCancelled());
  // What in-place variants are checked against: the source as ffprobe shows
  // it, read before anything runs. It stands in for the page's figures too, so
  // the plan needs no probe of its own.
  std::optional<VideoFileMeta> shown;
  // A copy, because an in-place task overwrites Prefetch with the fresh probe while the caller's
  // request is const.
  FissionVideoRequest job = req;
  if (inPlace) {
    auto s = core::ProbeVideoFile(req.Input, reg.ctx(), limits_.probeTimeout);
    if (!s) return fail(jobError(reg.ctx(), s.error()));
    shown = *s;
    job.Prefetch = shown;
  }

  // The empty braces stand for base, r0, result and hashes. Width, height and duration keep their
  // default 0, which runFast reads as not yet set.
  Task t{*this,
         job,
         reg.ctx(),
         inPlace ? fs::path(req.Input).parent_path().string() : req.OutputDir,
         fileStem(req.Input),
         *ffmpeg,
         {},
         {},
         {},
         {}};
  // base carries only the settings that plans are built from; r0 adds id and input for the error
  // context.
  t.base.ScaleMin = req.ScaleMin;
  t.base.ScaleMax = req.ScaleMax;
  t.base.PadMode = req.PadMode;
  t.base.BitrateBoost = req.BitrateBoost;
  t.base.BitrateMode = req.BitrateMode;
  t.base.CRF = req.CRF;
  t.base.BitrateK = req.BitrateK;
  t.r0 = t.base;
  t.r0.ID = req.ID;
  t.r0.Input = req.Input;

  // The status isn't returned at once, because hashing threads may still be running after a
  // failure.
  Status st = req.Mode == "deep" ? runDeep(t) : runFast(t);
  // Hashes still running read files the caller may delete: wait for them.
  for (std::size_t i = 0; i < t.hashes.size(); ++i) {
    auto h = t.hashes[i].get();
    // Only empty entries are filled: runFast may have replaced a duplicate and stored its new
    // hash, while the future still holds the hash of the old file.
    if (h && t.result.Manifest[i].Sha256.empty()) t.result.Manifest[i].Sha256 = *h;
  }
  if (!st) return fail(st.error());

  const auto& m = t.result.Manifest;
  // Covers both modes and compares each pair once; it is skipped when hashing is off, as the
  // hashes would all be empty.
  for (std::size_t b = 1; limits_.hashVariants && b < m.size(); ++b)
    for (std::size_t a = 0; a < b; ++a)
      if (m[a].Sha256 == m[b].Sha256)
        return fail(errorf("裂变结果重复: {} 与 {}", m[a].Path, m[b].Path));

  for (auto& v : t.result.Manifest) {
    std::error_code ec;
    // If the size can't be read, file_size returns the largest unsigned value, which is stored as
    // -1.
    v.Size = static_cast<int64_t>(fs::file_size(v.Path, ec));
    Logf("[视频处理] 裂变 {} 大小 {} sha256 {} 区别 {}", v.Name, v.Size, v.Sha256, v.Differs);
  }

  // The source is removed last, after every variant has passed the check, so a failed check leaves
  // it in place. The outcome of the removal doesn't affect the task's result.
  if (inPlace) {
    const ResultCheck check = resultCheckFor(*shown, t.base, t.width, t.height, t.durationMs);
    for (const auto& v : t.result.Manifest)
      if (auto ok = verifyResult(v.Path, check, t.ctx, limits_.probeTimeout); !ok)
        return fail(jobError(t.ctx, ok.error()));
    (void)platform::removeFile(req.Input);
  }
  emitProgress(req.ID, 100);
  Logf("[视频处理] {} 裂变 {} 份（{}）完成", req.Input, t.result.Outputs.size(), req.Mode);
  // result is a member, not a local variable, so without the move it would be copied.
  return std::move(t.result);
}

}  // namespace velmora::core
