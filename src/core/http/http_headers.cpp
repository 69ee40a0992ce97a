/*
 * Looks up received header fields without regard to case and reads the body length strictly,
 * treating doubtful values as absent.
 */
#include "core/http/http_headers.hpp"

#include <charconv>

#include "core/util/text.hpp"

namespace velmora::core {

const std::string* HttpHeaders::first(std::string_view name) const {
  for (const auto& [k, v] : fields)
    if (equalFoldASCII(k, name)) return &v;
  return nullptr;
}

int64_t HttpHeaders::contentLength() const {
  const std::string* length = first("Content-Length");
  if (!length) return -1;
  std::string_view digits = trimSpace(*length);
  // Digits only: from_chars would also take a sign, and "-0" is no length.
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return -1;
  int64_t n = -1;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // Trailing text and overflow are refused too: "12, 12" stops at the comma and gives -1.
  if (ec != std::errc() || end != digits.data() + digits.size() || n < 0) return -1;
  return n;
}

}  // namespace velmora::core
