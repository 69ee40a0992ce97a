// What the encoder runner reads from FFmpeg: progress lines on its standard
// output, and the phrases that decide a failure's kind on its error output,
// however the pipe cuts the text. Input: the duration in milliseconds on the
// first line, then the output.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

#include "core/util/text.hpp"
#include "core/video/encode_runner.hpp"
#include "support/fuzz/fuzz_target.hpp"

using namespace velmora::core;
using velmora::fuzzing::broken;
using velmora::fuzzing::expect;

namespace {

struct Seen {
  bool diskFull = false;
  bool encoderInit = false;
  bool operator==(const Seen&) const = default;
};

// The phrases searched in the whole text at once, as the runner documents them.
Seen inWhole(std::string_view text) {
  const std::string lower = asciiLower(text);
  Seen s;
  for (std::string_view p : {"no space left", "not enough space", "磁盘空间不足"})
    s.diskFull = s.diskFull || lower.find(p) != std::string::npos;
  s.encoderInit = isEncoderInitFailure(text);
  return s;
}

Seen scanned(std::string_view text, size_t firstPiece, uint32_t seed) {
  ErrorPhraseScanner scanner;
  size_t at = 0, piece = firstPiece;
  while (at < text.size()) {
    piece = piece == 0 ? 1 : piece;
    scanner.feed(text.substr(at, piece));
    at += piece;
    seed = seed * 1103515245u + 12345u;
    piece = (seed >> 16) % 48;
  }
  return {scanner.diskFull(), scanner.encoderInit()};
}

void checkScanner(std::string_view text) {
  const Seen whole = inWhole(text);
  uint32_t seed = 0;
  for (unsigned char c : text) seed = seed * 31 + c;
  for (size_t first : {text.size(), size_t{1}, size_t{7}, size_t{31}, size_t{32}}) {
    if (scanned(text, first, seed) != whole)
      broken("the error phrases are found alike whole or split", text);
  }
  ErrorPhraseScanner oneByOne;
  for (size_t i = 0; i < text.size(); ++i) oneByOne.feed(text.substr(i, 1));
  if (Seen{oneByOne.diskFull(), oneByOne.encoderInit()} != whole)
    broken("the error phrases are found alike byte by byte", text);
}

void checkProgress(std::string_view line, int64_t durationMs) {
  const auto p = progressPercent(line, durationMs);
  if (!line.starts_with("out_time_ms=") || durationMs <= 0) {
    expect(!p, "only an out_time_ms line of a known duration is progress", line);
    return;
  }
  if (!p) return;
  expect(*p >= 0 && *p <= 99, "progress is 0 to 99 percent until the run ends", line);
  // A later time never shows less progress.
  std::string_view value = line.substr(12);
  char* end = nullptr;
  const std::string digits(value);
  long long t = std::strtoll(digits.c_str(), &end, 10);
  if (digits.empty() || *end != '\0' || t < 0 || t > std::numeric_limits<int64_t>::max() / 2)
    return;
  for (long long later : {t + 1000, t + 1000000, 2 * t}) {
    auto q = progressPercent("out_time_ms=" + std::to_string(later), durationMs);
    expect(q && *q >= *p, "progress never goes back as the time grows", line);
  }
}

void checkTail(std::string_view text) {
  for (size_t n : {size_t{0}, size_t{1}, size_t{5}, size_t{300}}) {
    const std::string tail = errorTail(text, n);
    expect(tail.size() <= n, "an error tail keeps at most its byte budget", text);
    expect(trimSpace(tail).size() == tail.size(), "an error tail is trimmed", tail);
    if (tail.empty()) continue;
    const size_t last = text.find_last_not_of(" \t\n\r\v\f");
    const size_t at = last + 1 - std::min(last + 1, tail.size());
    expect(text.substr(at, tail.size()) == tail && at + n >= text.size(),
           "an error tail is the end of the text", tail);
    // A byte that continues a sequence may only lead the tail where the text
    // itself has it stray (after ASCII): the cut never splits a character.
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    expect((byte(at) & 0xC0) != 0x80 || (at > 0 && byte(at - 1) < 0x80),
           "an error tail never starts inside a UTF-8 sequence", tail);
  }
}

}  // namespace

std::vector<std::string> velmora::fuzzing::seeds() {
  return {
      "60000\nframe=10\nout_time_ms=1500000\nprogress=continue\nout_time_ms=61000000\n",
      "1000\nout_time_ms=-5\nout_time_ms=N/A\nout_time_ms=12x\n",
      "0\nout_time_ms=5000\n",
      "30000\n[libx264 @ 0x1] Error while opening encoder for output stream #0:0\n",
      "30000\nav_interleaved_write_frame(): No space left on device\n",
      "30000\nError writing trailer: NOT ENOUGH SPACE\n",
      "30000\n写入失败：磁盘空间不足\n",
      "30000\nError initializing output stream 0:0 -- Error while filtering\n",
      "9223372036854775807\nout_time_ms=9223372036854775807\n",
      "5000\n\xe4\xb8\xad\xe6\x96\x87 tail \xe2\x80\xa6 \n",
  };
}

void velmora::fuzzing::check(std::string_view input) {
  const auto [first, text] = firstLine(input);
  const int64_t durationMs = std::strtoll(std::string(first).c_str(), nullptr, 10);
  checkScanner(text);
  for (std::string_view line : velmora::fuzzing::splitOn(text, '\n'))
    checkProgress(line, durationMs);
  checkTail(text);
}
