/*
 * Prints a time span in a unit chosen by its size: whole nanoseconds, then decimal microseconds or
 * milliseconds, and from one second on hours, minutes and seconds. The arithmetic is on integers
 * throughout, so no digit is lost to floating point.
 */
#include "core/util/duration_text.hpp"

#include <fmt/format.h>

#include <cstdint>

namespace velmora::core {

namespace {

// value / 10^digits with the fraction's trailing zeros dropped.
std::string fixedTrimmed(uint64_t value, int digits) {
  uint64_t scale = 1;
  for (int i = 0; i < digits; ++i) scale *= 10;
  std::string out = std::to_string(value / scale);
  uint64_t frac = value % scale;
  if (frac == 0) return out;
  // Padding to the full width keeps the fraction's leading zeros: 1050 with 3 digits leaves 50,
  // padded to "050" and trimmed to "05", which gives "1.05".
  std::string f = fmt::format("{:0{}}", frac, digits);
  while (!f.empty() && f.back() == '0') f.pop_back();
  return out + "." + f;
}

}  // namespace

std::string formatDuration(std::chrono::nanoseconds d) {
  int64_t ns = d.count();
  if (ns == 0) return "0s";
  std::string sign;
  uint64_t u;
  if (ns < 0) {
    sign = "-";
    // Adding one before the negation keeps the smallest int64_t from overflowing.
    u = static_cast<uint64_t>(-(ns + 1)) + 1;
  } else {
    u = static_cast<uint64_t>(ns);
  }
  if (u < 1000) return sign + std::to_string(u) + "ns";
  if (u < 1000'000) return sign + fixedTrimmed(u, 3) + "µs";
  if (u < 1000'000'000) return sign + fixedTrimmed(u, 6) + "ms";

  uint64_t totalSec = u / 1000'000'000;
  uint64_t fracNs = u % 1000'000'000;
  uint64_t hours = totalSec / 3600;
  uint64_t minutes = (totalSec / 60) % 60;
  uint64_t seconds = totalSec % 60;
  std::string out = sign;
  if (hours > 0) out += std::to_string(hours) + "h";
  if (hours > 0 || minutes > 0) out += std::to_string(minutes) + "m";
  // Seconds and fraction are joined into one count first: 3 s and 456'000'000 ns become
  // 3'456'000'000, printed as "3.456".
  out += fixedTrimmed(seconds * 1000'000'000 + fracNs, 9) + "s";
  return out;
}

std::string formatElapsed(std::chrono::nanoseconds d) {
  // A span that rounds to zero milliseconds prints as "0s".
  return formatDuration(std::chrono::round<std::chrono::milliseconds>(d));
}

}  // namespace velmora::core
