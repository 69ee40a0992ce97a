/*
 * Hand-written scanners that return the digit run of a match as a view into the caller's text, so
 * the result is valid only as long as that text. One scans forward for a prefix, the other
 * backward from the end.
 */
#include "core/media/text_patterns.hpp"

namespace velmora::core {

namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

std::optional<std::string_view> digitsAt(std::string_view text, size_t pos) {
  size_t end = pos;
  while (end < text.size() && isDigit(text[end])) ++end;
  if (end == pos) return std::nullopt;
  return text.substr(pos, end - pos);
}

}  // namespace

std::optional<std::string_view> DigitsAfterPrefix::find(std::string_view text) const {
  for (size_t i = 0; i < text.size(); ++i) {
    for (std::string_view prefix : {first, second}) {
      // An empty prefix would match everywhere and pick up any digits, so it is skipped. A prefix
      // without digits after it does not end the search.
      if (prefix.empty() || text.compare(i, prefix.size(), prefix) != 0) continue;
      if (auto digits = digitsAt(text, i + prefix.size())) return digits;
    }
  }
  return std::nullopt;
}

std::optional<std::string_view> TrailingDigitsAfterSlash::find(std::string_view text) const {
  size_t end = text.size();
  while (end > 0 && isSpace(text[end - 1])) --end;
  size_t start = end;
  while (start > 0 && isDigit(text[start - 1])) --start;
  if (start == end || start == 0 || text[start - 1] != '/') return std::nullopt;
  return text.substr(start, end - start);
}

}  // namespace velmora::core
