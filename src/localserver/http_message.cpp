/*
 * Reads and replaces header fields, cuts path and query out of a request target, and decodes
 * percent escapes. Lookups and replacements both go through the comparison defined first, so they
 * agree on which names are the same.
 */
#include "localserver/http_message.hpp"

#include <algorithm>

namespace velmora::localserver {

bool CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const {
  // Folds only ASCII letters, whatever the locale; bytes above 0x7F compare as they are.
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [&](char x, char y) { return lower(x) < lower(y); });
}

std::string Request::header(std::string_view name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

std::string Request::rawPath() const {
  // Without a '?', find gives npos and substr keeps the whole target.
  return target.substr(0, target.find('?'));
}

std::string Request::rawQuery() const {
  size_t q = target.find('?');
  return q == std::string::npos ? std::string() : target.substr(q + 1);
}

void Response::setHeader(std::string name, std::string value) {
  // Headers is a multimap, so emplace alone would add a second field; erase first drops every
  // value under the name, in any case.
  headers.erase(name);
  headers.emplace(std::move(name), std::move(value));
}

void Response::setContent(std::string bytes, std::string contentType) {
  body = std::move(bytes);
  setHeader("Content-Type", std::move(contentType));
}

std::optional<std::string> percentDecode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must be present: "a%4" fails here, while "%41" passes and yields 0x41, "A". A
    // '+' is left as it is.
    if (i + 2 >= text.size()) return std::nullopt;
    int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

}  // namespace velmora::localserver
