/*
 * Compares two dotted versions part by part as numbers, and the first part that differs decides.
 * splitDots cuts views into the callers' texts, and partValue turns each into a number.
 */
#include "core/version/compare.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <vector>

#include "core/util/text.hpp"

namespace velmora::core {

namespace {

// Yields one part more than there are dots, so an empty text gives one empty part and "1..2" has
// an empty middle part.
std::vector<std::string_view> splitDots(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

int64_t partValue(std::string_view part) {
  part = trimSpace(part);
  // from_chars takes a leading minus but not a plus; a signed decimal may carry either.
  if (part.size() > 1 && part.front() == '+' && part[1] != '-') part.remove_prefix(1);
  int64_t value = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value, 10);
  // The whole part must be used up: "5beta" yields 5 but stops early, so it counts as 0.
  if (ec != std::errc() || end != part.data() + part.size() || part.empty()) return 0;
  return value;
}

}  // namespace

int compareVersion(std::string_view a, std::string_view b) {
  auto pa = splitDots(a);
  auto pb = splitDots(b);
  const size_t n = std::max(pa.size(), pb.size());
  // For "2.10" and "2.9" the first parts tie, then 10 against 9 returns 1, where comparing
  // characters would give the opposite.
  for (size_t i = 0; i < n; ++i) {
    int64_t x = i < pa.size() ? partValue(pa[i]) : 0;
    int64_t y = i < pb.size() ? partValue(pb[i]) : 0;
    if (x != y) return x > y ? 1 : -1;
  }
  return 0;
}

}  // namespace velmora::core
