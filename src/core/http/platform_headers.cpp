/*
 * Supplies the default User-Agent and Referer for platform requests and layers a task's headers
 * over them.
 */
#include "core/http/platform_headers.hpp"

#ifndef VELMORA_PLATFORM_REFERER
#error "VELMORA_PLATFORM_REFERER is a build setting"
#endif

namespace velmora::core {

const std::string& platformReferer() {
  static const std::string referer = VELMORA_PLATFORM_REFERER;
  return referer;
}

void dlSetRequestHeaders(HeaderSet& request,
                         const std::map<std::string, std::string>& taskHeaders) {
  request.set("User-Agent", dlDefaultUserAgent);
  request.set("Referer", platformReferer());
  // Must come last: set replaces earlier values, so a task's "referer" overrides the default.
  setSafeRequestHeaders(request, taskHeaders);
}

}  // namespace velmora::core
