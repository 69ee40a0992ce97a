/*
 * Trims, lower-cases and compares text byte by byte with fixed ASCII rules, independent of the
 * locale. Bytes above 0x7F are neither white space nor letters here, so UTF-8 text passes through
 * unchanged.
 */
#include "core/util/text.hpp"

namespace velmora::core {

namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

char lowerChar(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

// The result is a view into the caller's characters and must not outlive them.
std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lowerChar(c);
  return out;
}

bool equalFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lowerChar(a[i]) != lowerChar(b[i])) return false;
  return true;
}

bool startsWithFoldASCII(std::string_view s, std::string_view prefix) {
  // The size test comes first so that substr yields exactly the prefix's length; an empty prefix
  // matches any text.
  return s.size() >= prefix.size() && equalFoldASCII(s.substr(0, prefix.size()), prefix);
}

}  // namespace velmora::core
