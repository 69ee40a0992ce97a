#include <cstdlib>

#include "platform/folders.hpp"

namespace velmora::platform {

core::Result<std::filesystem::path> userCacheDir() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg && *xdg) {
    std::filesystem::path p(xdg);
    if (p.is_absolute()) return p;
    return core::fail(core::Error::make("path in $XDG_CACHE_HOME is relative"));
  }
  const char* home = std::getenv("HOME");
  if (home && *home) return std::filesystem::path(home) / ".cache";
  return core::fail(core::Error::make("neither $XDG_CACHE_HOME nor $HOME are defined"));
}

}  // namespace velmora::platform
