#include "core/http/http_headers.hpp"

#include "core/util/text.hpp"

namespace velmora::core {

const std::string* HttpHeaders::first(std::string_view name) const {
  for (const auto& [k, v] : fields)
    if (equalFoldASCII(k, name)) return &v;
  return nullptr;
}

}  // namespace velmora::core
