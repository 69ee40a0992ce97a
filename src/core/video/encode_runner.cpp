/*
 * Runs FFmpeg for one encode, reports its progress, sorts its failures into kinds and falls back
 * to libx264 when the requested encoder cannot start. Lines from stdout go through progressPercent
 * to the callback, while stderr chunks pass through an ErrorPhraseScanner and are kept only as a
 * head and a tail. The kind of error decides what follows: runEncodeWithFallback retries once, and
 * only for an error that carries the encoder marker.
 */
#include "core/video/encode_runner.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "core/errors/structured.hpp"
#include "core/logging/log.hpp"
#include "core/util/text.hpp"
#include "core/video/err_ctx.hpp"
#include "platform/process_runner.hpp"

namespace velmora::core {

namespace {

// Searched with the case as written, unlike the disk phrases below.
constexpr std::array<std::string_view, 3> kInitTexts{
    "Error while filtering", "Error while opening encoder", "Error initializing output stream"};
// Searched in lower-cased text.
constexpr std::array<std::string_view, 3> kDiskFullTexts{"no space left", "not enough space",
                                                         "磁盘空间不足"};
// The encoder is killed rather than asked to finish: its output is deleted.
constexpr std::chrono::milliseconds kEncodeKillGrace{300};

// The one marker that encoderInitError wraps and isEncoderInitError asks for; both have to go
// through this function to agree.
const Error& encoderInitMarker() {
  static const Error e = Error::make("编码器初始化失败");
  return e;
}

// Measured in bytes over both lists, so adding a longer phrase widens the carried text in feed by
// itself.
std::size_t longestPhrase() {
  std::size_t n = 0;
  for (auto p : kInitTexts) n = std::max(n, p.size());
  for (auto p : kDiskFullTexts) n = std::max(n, p.size());
  return n;
}

}  // namespace

void ErrorPhraseScanner::feed(std::string_view chunk) {
  if (chunk.empty()) return;
  // The carried end of the previous chunk lets a phrase that straddles the
  // boundary be found; it is shorter than any phrase, so nothing is counted twice.
  std::string window = carry_;
  window.append(chunk);
  if (!encoderInit_)
    for (auto p : kInitTexts)
      if (window.find(p) != std::string::npos) encoderInit_ = true;
  // Once set, a flag stays set and its search is skipped. Lower-casing changes ASCII letters only,
  // so the Chinese phrase still matches.
  if (!diskFull_) {
    std::string lower = asciiLower(window);
    for (auto p : kDiskFullTexts)
      if (lower.find(p) != std::string::npos) diskFull_ = true;
  }
  // One byte less than the longest phrase is enough: if only the last byte of a 32-byte phrase is
  // still to come, the 31 carried bytes complete it in the next window. Small chunks add up in the
  // carry in the same way.
  const std::size_t keep = longestPhrase() - 1;
  carry_ = window.size() > keep ? window.substr(window.size() - keep) : window;
}

bool isEncoderInitFailure(std::string_view text) {
  for (auto p : kInitTexts)
    if (text.find(p) != std::string_view::npos) return true;
  return false;
}

// The value is divided by 1000 before it is compared with durationMs, so it is taken as
// microseconds despite the key. With a duration of 20000, "out_time_ms=5000000" becomes 5000 ms
// and gives 25. A value that is not a whole number counts as 0, and the result stops at 99, so
// completion has to be signalled elsewhere.
std::optional<int> progressPercent(std::string_view line, int64_t durationMs) {
  constexpr std::string_view kKey = "out_time_ms=";
  if (!line.starts_with(kKey) || durationMs <= 0) return std::nullopt;
  std::string_view rest = line.substr(kKey.size());
  int64_t v = 0;
  auto [p, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), v);
  if (ec != std::errc() || p != rest.data() + rest.size()) v = 0;
  double pct = static_cast<double>(v / 1000) / static_cast<double>(durationMs) * 100.0;
  if (pct < 0) return std::nullopt;
  if (pct > 99) return 99;
  return static_cast<int>(pct);
}

std::string errorTail(std::string_view text, std::size_t n) {
  std::string_view t = text.size() > n ? text.substr(text.size() - n) : text;
  // Cutting by bytes can land inside a UTF-8 character; the continuation bytes left at the front
  // are skipped so that the message starts on a whole one.
  std::size_t skip = 0;
  while (skip < t.size() && (static_cast<unsigned char>(t[skip]) & 0xC0) == 0x80) ++skip;
  return std::string(trimSpace(t.substr(skip)));
}

Error encoderInitError(const std::string& message) {
  return Error::wrap(message, Error::wrap(message, encoderInitMarker()));
}

bool isEncoderInitError(const Error& err) {
  return err.is(encoderInitMarker());
}

Status runFFmpegEncode(const Context& ctx, const std::string& ffmpegPath,
                       const std::vector<std::string>& args, int64_t durationMs,
                       const ProgressFn& progress, const std::string& errCtx) {
  ErrorPhraseScanner scanner;
  platform::ProcessOptions o;
  o.executable = ffmpegPath;
  o.args = args;
  o.ctx = ctx;
  o.killGrace = kEncodeKillGrace;
  // An encode may take minutes on every core: the window comes first.
  o.priority = platform::ProcessPriority::Background;
  o.stdoutSink = platform::OutputSink::lines([&](std::string_view line) {
    if (!progress) return;
    if (auto p = progressPercent(line, durationMs)) progress(*p);
  });
  o.stderrSink = platform::OutputSink::headAndTail(kErrHeadBytes, kErrTailBytes);
  o.stderrSink.onChunk = [&](std::string_view chunk) { scanner.feed(chunk); };
  auto run = platform::runProcess(o);
  if (!run) return fail(run.error());
  // Tested before the exit code, so a cancelled encode returns the context's error even if the
  // process ended with 0.
  if (ctx.done()) return fail(ctx.err().value_or(errCancelled()));
  if (run->exitCode == 0) return {};

  const uint64_t kept = run->stderrHead.size() + run->stderrText.size();
  // The comparison keeps the unsigned subtraction from wrapping when the kept text is not shorter
  // than the total.
  const uint64_t dropped = run->stderrBytes > kept ? run->stderrBytes - kept : 0;
  const std::string shown = joinHeadAndTail(run->stderrHead, run->stderrText, dropped);
  logVideoProcError(errCtx, ffmpegPath, args, shown);
  // The log receives the joined text with the dropped count, while the user's message is cut from
  // the plain head and tail.
  const std::string whole = run->stderrHead + run->stderrText;
  std::string tail = errorTail(whole, kErrMessageBytes);
  if (tail.empty() && !run->exitCode)
    tail = fmt::format("FFmpeg 被信号 {} 终止", run->signal.value_or(0));
  const std::string message = fmt::format("处理失败: {}", tail);
  // Disk space is tested before the encoder: an encoder error would start the software retry,
  // which a full disk would fail as well. The scanner has seen each chunk, including text that
  // head and tail dropped, and the second test looks at the final message.
  if (scanner.diskFull() || asDiskFullError(Error::make(message), "").is(errDiskFull()))
    return fail(errDiskFull());
  if (scanner.encoderInit()) return fail(encoderInitError(message));
  return fail(Error::make(message));
}

Status runEncodeWithFallback(const Context& ctx, const std::string& ffmpegPath,
                             const EncodeArgsBuilder& encodeArgs, const std::string& encoder,
                             int64_t durationMs, const ProgressFn& progress,
                             const std::string& errCtx) {
  Status st =
      runFFmpegEncode(ctx, ffmpegPath, encodeArgs(encoder, true), durationMs, progress, errCtx);
  // Success, cancellation and other failures are returned as they are. The retry below uses the
  // same callback, so reported progress may start again from a lower value, and its own failure is
  // final.
  if (st || ctx.done() || !isEncoderInitError(st.error())) return st;
  Logf("[视频处理] GPU 编码路径初始化失败（编码器 {}），回退软解+libx264 重试", encoder);
  return runFFmpegEncode(ctx, ffmpegPath, encodeArgs("libx264", false), durationMs, progress,
                         errCtx + "（回退软编重试）");
}

}  // namespace velmora::core
