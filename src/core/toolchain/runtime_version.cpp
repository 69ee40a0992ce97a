/*
 * Orders version texts part by part and reads the version stored in a toolchain folder. Both sides
 * are trimmed and split at dots, then walked in step until a pair differs.
 */
#include "core/toolchain/runtime_version.hpp"

#include <charconv>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "core/toolchain/runtime_layout.hpp"
#include "core/util/text.hpp"

namespace velmora::core {

namespace {

// The parts are views into s, whose text must outlive them. Empty parts are kept: "1..2" gives
// three, and an empty text gives one.
std::vector<std::string_view> splitDots(std::string_view s) {
  std::vector<std::string_view> parts;
  for (;;) {
    size_t dot = s.find('.');
    parts.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    s.remove_prefix(dot + 1);
  }
}

// An optional sign and at least one digit, within 64 bits.
std::optional<int64_t> wholeNumber(std::string_view part) {
  std::string_view digits = part;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  // Rejects an empty part or a lone sign, which also makes the access to part[0] below valid.
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  // from_chars takes a leading '-' but not a '+'.
  std::string_view text = part[0] == '+' ? part.substr(1) : part;
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A number beyond 64 bits gives none here, so the caller compares that part as text.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

// "1.10" is above "1.9" because 10 > 9 as numbers. "1.02" equals "1.2", since leading zeros do not
// count. "1.beta" against "1.2" falls back to text for the second part.
int compareRuntimeVersion(std::string_view a, std::string_view b) {
  auto pa = splitDots(trimSpace(a));
  auto pb = splitDots(trimSpace(b));
  for (size_t i = 0; i < pa.size() || i < pb.size(); ++i) {
    std::string_view x = i < pa.size() ? pa[i] : std::string_view();
    std::string_view y = i < pb.size() ? pb[i] : std::string_view();
    auto nx = wholeNumber(x);
    auto ny = wholeNumber(y);
    if (nx && ny) {
      if (*nx != *ny) return *nx < *ny ? -1 : 1;
      continue;
    }
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

std::string readRuntimeVersion(const std::filesystem::path& folder) {
  std::ifstream in(folder / kRuntimeVersionFile, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return {};
  return std::string(trimSpace(text.str()));
}

}  // namespace velmora::core
