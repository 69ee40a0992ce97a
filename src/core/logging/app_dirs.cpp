#include "core/logging/app_dirs.hpp"

#include "platform/folders.hpp"

namespace velmora::core {

Result<std::filesystem::path> videoRuntimeDir() {
  auto cache = platform::userCacheDir();
  if (!cache) return fail(cache.error());
  return *cache / "velmora" / "runtime" / "ffmpeg";
}

Result<std::filesystem::path> LogDir() {
  auto rt = videoRuntimeDir();
  if (!rt) return fail(rt.error());
  return rt->parent_path().parent_path() / "logs";
}

}  // namespace velmora::core
