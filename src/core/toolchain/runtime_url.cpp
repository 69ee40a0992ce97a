/*
 * Resolves, varies and shortens download addresses by plain text operations, without checking that
 * they are valid.
 */
#include "core/toolchain/runtime_url.hpp"

#include <fmt/format.h>

#include "core/cloud/api_base.hpp"

namespace velmora::core {

std::string resolveRuntimeURL(std::string_view u, std::string_view base) {
  if (u.empty() || u.front() != '/') return std::string(u);
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base) + std::string(u);
}

std::string resolveRuntimeURL(std::string_view u) {
  return resolveRuntimeURL(u, apiBase());
}

std::string addCacheBust(std::string_view u, std::chrono::system_clock::time_point now) {
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  // "a.gz" gains "?r=..." while "a.gz?x=1" gains "&r=...", so an existing query is kept.
  return fmt::format("{}{}r={}", u, u.find('?') == std::string_view::npos ? "?" : "&", nanos);
}

std::string withoutQuery(std::string_view u) {
  // Without a "?" find gives npos, and substr then keeps the whole text.
  return std::string(u.substr(0, u.find('?')));
}

}  // namespace velmora::core
