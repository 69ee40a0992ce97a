#pragma once
// One FFmpeg job with progress, cancellation and a bounded error output, and
// the single software retry after a failed hardware start.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context/context.hpp"
#include "core/errors/error.hpp"
#include "core/video/plan.hpp"

namespace velmora::core {

using ProgressFn = std::function<void(int percent)>;

// How much of FFmpeg's error output is kept: its start names the input and
// set-up, its end says what went wrong; a verbose filter can write gigabytes.
inline constexpr std::size_t kErrHeadBytes = 64u << 10;
inline constexpr std::size_t kErrTailBytes = 256u << 10;
// The part of the error output a failure message carries.
inline constexpr std::size_t kErrMessageBytes = 300;

// Watches every byte of an error output for the texts that decide a
// failure's kind, phrases split across chunks included.
class ErrorPhraseScanner {
 public:
  void feed(std::string_view chunk);
  // "no space left", "not enough space" (any letter case) or "磁盘空间不足".
  bool diskFull() const { return diskFull_; }
  // One of the encoder start-up failure texts (exact case).
  bool encoderInit() const { return encoderInit_; }

 private:
  std::string carry_;
  bool diskFull_ = false;
  bool encoderInit_ = false;
};

bool isEncoderInitFailure(std::string_view stderrText);

// Percent 0..99 of an "out_time_ms=" line; none for other lines, an unknown
// duration or a negative time.
std::optional<int> progressPercent(std::string_view line, int64_t durationMs);

// The last n bytes of text, moved forward to the first character start so
// that a cut never splits a UTF-8 sequence, trimmed of white space.
std::string errorTail(std::string_view text, std::size_t n);

// A failure while FFmpeg set up filters or the encoder: an error with the
// message that wraps the plain failure of that message.
Error encoderInitError(const std::string& message);
bool isEncoderInitError(const Error& err);

// Only descriptors 0-2 reach FFmpeg, its input is /dev/null, and its whole
// group is killed on cancellation; a cancel returns within a second.
Status runFFmpegEncode(const Context& ctx, const std::string& ffmpegPath,
                       const std::vector<std::string>& args, int64_t durationMs,
                       const ProgressFn& progress, const std::string& errCtx);

Status runEncodeWithFallback(const Context& ctx, const std::string& ffmpegPath,
                             const EncodeArgsBuilder& encodeArgs, const std::string& encoder,
                             int64_t durationMs, const ProgressFn& progress,
                             const std::string& errCtx);

}  // namespace velmora::core
