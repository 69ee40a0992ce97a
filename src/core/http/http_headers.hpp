#pragma once
// The header fields of one received response, in arrival order.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::core {

struct HttpHeaders {
  std::vector<std::pair<std::string, std::string>> fields;

  // The first value under name (compared without case), or nullptr.
  const std::string* first(std::string_view name) const;
  // Content-Length as a number; -1 when absent or not a number.
  int64_t contentLength() const;
};

}  // namespace velmora::core
