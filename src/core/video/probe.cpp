/*
 * Obtains the source facts that planning needs, from ffprobe or from metadata the caller already
 * has. ProbeVideoFile checks the path, runs the tool, and passes its JSON through
 * parseProbeDocument and then metaFromProbe. processSourceMeta skips that run when the prefetched
 * record is complete enough, filling in a bit rate and correcting orientation itself. Unreadable
 * numbers in the probe's text fields become 0, which later code treats as unknown, whereas a field
 * of the wrong JSON type fails the whole document. frameRateGuardArgs then uses the two frame
 * rates to decide whether the output rate must be forced.
 */
#include "core/video/probe.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/logging/app_dirs.hpp"
#include "core/logging/log.hpp"
#include "core/media/probe_local.hpp"
#include "platform/executable_name.hpp"
#include "platform/process_runner.hpp"

namespace velmora::core {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

Error decodeError(std::string_view what) {
  return Error::make(fmt::format("json: {}", what), ErrorCode::Decode);
}

Status readText(const Json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  // A missing or null field is no error: out keeps its default, and the caller sees an empty text.
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_string())
    return fail(decodeError(
        fmt::format("cannot unmarshal {} into field {} of type string", it->type_name(), key)));
  out = it->get<std::string>();
  return {};
}

Status readInt(const Json& obj, const char* key, int64_t& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  // Stricter than a plain number test: 1920.0 is refused because it is stored as floating point.
  if (!it->is_number_integer())
    return fail(decodeError(
        fmt::format("cannot unmarshal {} into field {} of type int", it->type_name(), key)));
  out = it->get<int64_t>();
  return {};
}

std::optional<double> numberText(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::string copy(s);
  char* end = nullptr;
  double v = std::strtod(copy.c_str(), &end);
  // The whole text must be a number, so "12abc" and "N/A" give nothing. strtod does accept "inf"
  // and "nan", which is why callers that need a finite value test for it.
  if (end != copy.c_str() + copy.size()) return std::nullopt;
  return v;
}

int64_t decimalInt(std::string_view s) {
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Trailing characters and values beyond int64_t both give 0, the same as a real zero.
  if (ec != std::errc() || p != s.data() + s.size()) return 0;
  return v;
}

// The first Display Matrix entry with a numeric rotation wins. One without it is passed over, and
// the tag is consulted only when no entry qualifies.
double rotationOf(const Json& stream) {
  if (auto sd = stream.find("side_data_list"); sd != stream.end() && sd->is_array()) {
    for (const auto& entry : *sd) {
      if (!entry.is_object()) continue;
      auto type = entry.find("side_data_type");
      auto rot = entry.find("rotation");
      if (type != entry.end() && type->is_string() && *type == "Display Matrix" &&
          rot != entry.end() && rot->is_number())
        return rot->get<double>();
    }
  }
  if (auto tags = stream.find("tags"); tags != stream.end() && tags->is_object()) {
    if (auto r = tags->find("rotate"); r != tags->end() && r->is_string())
      if (auto v = numberText(r->get<std::string>())) return *v;
  }
  return 0;
}

}  // namespace

Result<ffprobeOutput> parseProbeDocument(std::string_view text) {
  Json doc;
  try {
    doc = Json::parse(text);
  } catch (const nlohmann::json::exception& e) {  // syntax, or a number beyond double's range
    return fail(Error::make(fmt::format("json: {}", e.what()), ErrorCode::Decode));
  }
  if (!doc.is_object()) return fail(decodeError("cannot unmarshal into the probe document"));
  ffprobeOutput out;
  if (auto s = doc.find("streams"); s != doc.end() && !s->is_null()) {
    if (!s->is_array()) return fail(decodeError("cannot unmarshal into field streams"));
    for (const auto& js : *s) {
      if (!js.is_object()) return fail(decodeError("cannot unmarshal into a stream"));
      ffprobeStream st;
      // The braces run all seven reads before the loop looks at any, so the error returned is the
      // first in this order, not necessarily the only one.
      for (Status r :
           {readText(js, "codec_name", st.CodecName), readText(js, "codec_type", st.CodecType),
            readInt(js, "width", st.Width), readInt(js, "height", st.Height),
            readText(js, "bit_rate", st.BitRate), readText(js, "r_frame_rate", st.RFrameRate),
            readText(js, "avg_frame_rate", st.AvgFrameRate)})
        if (!r) return fail(r.error());
      st.Rotation = rotationOf(js);
      out.Streams.push_back(std::move(st));
    }
  }
  // A document without "format" is accepted; its duration, size and bit rate then stay empty and
  // end up unknown.
  if (auto f = doc.find("format"); f != doc.end() && !f->is_null()) {
    if (!f->is_object()) return fail(decodeError("cannot unmarshal into field format"));
    for (Status r :
         {readText(*f, "duration", out.Format.Duration),
          readText(*f, "bit_rate", out.Format.BitRate), readText(*f, "size", out.Format.Size)})
      if (!r) return fail(r.error());
  }
  return out;
}

Result<VideoFileMeta> metaFromProbe(const ffprobeOutput& out) {
  const ffprobeStream* v = nullptr;
  for (const auto& s : out.Streams)
    if (s.CodecType == "video") {
      // Only the first video stream is considered. If it has no usable size the file is refused,
      // even when a later one has.
      v = &s;
      break;
    }
  // A picture without a height is as useless to the plan as none: the plan
  // divides by its short side.
  if (!v || v->Width <= 0 || v->Height <= 0 || v->Width > INT32_MAX || v->Height > INT32_MAX)
    return fail(Error::make("未找到视频流"));
  VideoFileMeta m;
  m.Width = static_cast<int>(v->Width);
  m.Height = static_cast<int>(v->Height);
  // FFmpeg turns the frames before any filter, so the plan must see the
  // picture as displayed.
  if (turnsSideways(v->Rotation)) std::swap(m.Width, m.Height);
  m.Codec = v->CodecName;
  m.Bitrate = decimalInt(v->BitRate);
  // The container's rate covers audio as well, so it serves only when the stream states none.
  if (m.Bitrate == 0) m.Bitrate = decimalInt(out.Format.BitRate);
  m.RFPS = parseRationalFPS(v->RFrameRate);
  m.AvgFPS = parseRationalFPS(v->AvgFrameRate);
  m.Size = decimalInt(out.Format.Size);
  // The bound keeps the product within int64_t: 9e12 seconds is 9e15 ms. "12.5" gives 12500; a
  // missing, infinite or NaN duration leaves the field untouched.
  if (auto d = numberText(out.Format.Duration); d && std::isfinite(*d) && std::fabs(*d) < 9e12)
    m.DurationMs = static_cast<int64_t>(*d * 1000);
  return m;
}

Result<std::string> toolchainProgram(std::string_view baseName) {
  auto dir = videoRuntimeDir();
  if (!dir) return fail(dir.error());
  return (*dir / platform::executableFileName(baseName)).string();
}

Status checkInputFile(const std::string& path) {
  // With an error code, is_regular_file returns false instead of throwing, so a path that cannot
  // be examined gets the same message as a missing one.
  std::error_code ec;
  fs::path p(path);
  if (path.empty() || !p.is_absolute() || !fs::is_regular_file(p, ec))
    return fail(errorf("输入文件不存在或不是普通文件: {}", path));
  return {};
}

Result<VideoFileMeta> ProbeVideoFile(const std::string& path, const Context& ctx,
                                     std::chrono::milliseconds timeout) {
  if (auto st = checkInputFile(path); !st)
    return fail(wrapf(st.error(), "读取视频信息失败: {}", st.error()));
  auto exe = toolchainProgram("ffprobe");
  if (!exe) return fail(exe.error());
  platform::ProcessOptions o;
  o.executable = *exe;
  // "-show_format" and "-show_streams" produce the "format" and "streams" members that
  // parseProbeDocument reads, and "-v quiet" silences the tool's log.
  o.args = {"-v", "quiet", "-print_format", "json", "-show_format", "-show_streams", path};
  o.stdoutSink = platform::OutputSink::capture(16u << 20);
  o.stderrSink = platform::OutputSink::capture(8u << 10);
  o.timeout = timeout;
  o.ctx = ctx;
  o.killGrace = std::chrono::milliseconds(200);
  auto run = platform::runProcess(o);
  if (!run) return fail(wrapf(run.error(), "读取视频信息失败: {}", run.error()));
  std::optional<Error> failure;
  // Cancellation and timeout are tested before the exit status, because a process stopped for
  // either reason would otherwise be reported as a crash or a bad exit code.
  if (run->cancelled) {
    failure = ctx.err().value_or(errCancelled());
  } else if (run->timedOut) {
    failure = Error::make(fmt::format("ffprobe 超时（{} ms）", timeout.count()),
                          ErrorCode::DeadlineExceeded);
  } else if (run->exitCode != 0) {
    // An empty exitCode also compares unequal to 0, so a process ended by a signal reaches this
    // branch and is told apart here.
    failure = run->exitCode ? errorf("ffprobe 退出码 {}", *run->exitCode)
                            : errorf("ffprobe 被信号 {} 终止", run->signal.value_or(0));
  } else if (run->stdoutTruncated) {
    // JSON cut off at the capture limit would otherwise surface as a misleading syntax error.
    failure = errorf("ffprobe 输出超过 {} 字节", 16u << 20);
  }
  if (failure) return fail(wrapf(*failure, "读取视频信息失败: {}", *failure));
  auto doc = parseProbeDocument(run->stdoutText);
  if (!doc) return fail(doc.error());
  return metaFromProbe(*doc);
}

// "30000/1001" gives about 29.97. "0/0", text without a slash and non-finite results give 0,
// meaning unknown.
double parseRationalFPS(std::string_view text) {
  auto slash = text.find('/');
  if (slash == std::string_view::npos) return 0;
  auto num = numberText(text.substr(0, slash));
  auto den = numberText(text.substr(slash + 1));
  if (!num || !den || *den == 0) return 0;
  double r = *num / *den;
  return std::isfinite(r) ? r : 0;
}

std::vector<std::string> frameRateGuardArgs(const VideoFileMeta* meta) {
  // Written as a negation so that a NaN rate also returns no arguments. Exactly 240 is still
  // accepted as it is.
  if (!meta || !(meta->RFPS > 240)) return {};
  const double avg = meta->AvgFPS;
  // Clamped before converting, so no rate can overflow the integer.
  int n = 60;
  // These bounds make lround yield 1 to 60: an average of 29.97 gives 30, while 0, meaning
  // unknown, or anything from 60.5 up keeps the default of 60.
  if (std::isfinite(avg) && avg >= 0.5 && avg < 60.5) n = static_cast<int>(std::lround(avg));
  Logf("流头声明帧率畸形（{:.0f} fps），按平均帧率钳制输出 {} fps", meta->RFPS, n);
  return {"-r", std::to_string(n)};
}

Result<VideoFileMeta> processSourceMeta(const std::string& path,
                                        const std::optional<VideoFileMeta>& prefetch,
                                        bool needBitrate, const Context& ctx,
                                        std::chrono::milliseconds timeout) {
  // The positive duration is also what makes the divisions below valid. A missing bit rate forces
  // a probe only when the caller needs it; otherwise it is estimated from the size.
  if (!prefetch || prefetch->Width <= 0 || prefetch->Height <= 0 || prefetch->DurationMs <= 0 ||
      (needBitrate && prefetch->Bitrate <= 0))
    return ProbeVideoFile(path, ctx, timeout);
  VideoFileMeta m = *prefetch;
  if (m.Bitrate <= 0 && m.Size > 0) {
    // The page's figures are not trusted to be sane: no overflow on any size.
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    if (m.Size <= kMax / 8000) {
      // Bytes times 8000 over milliseconds is bits per second: 1500000 bytes in 10000 ms give
      // 1200000.
      m.Bitrate = m.Size * 8000 / m.DurationMs;
    } else {
      // Dividing first avoids the overflow and loses less than one byte per millisecond; a result
      // still too large is capped.
      const int64_t perMs = m.Size / m.DurationMs;
      m.Bitrate = perMs > kMax / 8000 ? kMax : perMs * 8000;
    }
  }
  // The prefetch has no orientation of its own; the file's movie box has, at
  // the cost of a read or two. A prefetch holding the stored size of a
  // picture turned a quarter for display would plan a squashed result.
  const LocalVideoMeta local = probeLocalVideoMeta(path);
  // Swaps only when the prefetched size is exactly the displayed size with its sides exchanged:
  // 1920x1080 against a displayed 1080x1920. A prefetch that already matches the display is left
  // alone, so it is not turned twice.
  if (turnsSideways(local.rotation) && m.Width != m.Height && m.Width == local.height &&
      m.Height == local.width) {
    Logf("[视频处理] {} 预取尺寸 {}x{} 为存储尺寸，画面旋转 {} 度，按显示尺寸 {}x{} 规划", path,
         m.Width, m.Height, local.rotation, local.width, local.height);
    std::swap(m.Width, m.Height);
  }
  return m;
}

VideoFileMeta ensureFrameRateMeta(const std::string& path, const VideoFileMeta& meta,
                                  const Context& ctx, std::chrono::milliseconds timeout) {
  // One known rate is enough to skip the probe. When it does run and succeeds, its whole record
  // replaces meta, not just the frame rates.
  if (meta.RFPS > 0 || meta.AvgFPS > 0) return meta;
  auto probed = ProbeVideoFile(path, ctx, timeout);
  return probed ? *probed : meta;
}

}  // namespace velmora::core
