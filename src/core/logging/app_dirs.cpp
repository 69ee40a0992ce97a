/*
 * Derives the application's cache, data, config, runtime and log paths from the user's base
 * folders, and creates the first three with access restricted to the owner. A base folder that
 * cannot be found passes its error up through every path built on it.
 */
#include "core/logging/app_dirs.hpp"

#include <optional>

#include "platform/folders.hpp"

namespace velmora::core {

namespace {

constexpr const char* kAppFolder = "velmora";

Result<std::filesystem::path> appFolderIn(Result<std::filesystem::path> base) {
  if (!base) return fail(base.error());
  return *base / kAppFolder;
}

Status createPrivateAppFolder(const Result<std::filesystem::path>& dir) {
  if (!dir) return fail(dir.error());
  if (auto st = platform::createPrivateFolders(*dir); !st) return st;
  return platform::restrictFolderToOwner(*dir);
}

}  // namespace

Result<std::filesystem::path> appCacheDir() {
  return appFolderIn(platform::userCacheDir());
}

Result<std::filesystem::path> appDataDir() {
  return appFolderIn(platform::userDataDir());
}

Result<std::filesystem::path> appConfigDir() {
  return appFolderIn(platform::userConfigDir());
}

Result<std::filesystem::path> videoRuntimeDir() {
  auto app = appCacheDir();
  if (!app) return fail(app.error());
  return *app / "runtime" / "ffmpeg";
}

Result<std::filesystem::path> LogDir() {
  auto rt = videoRuntimeDir();
  if (!rt) return fail(rt.error());
  // Climbs from velmora/runtime/ffmpeg back to velmora, giving velmora/logs in the cache folder.
  return rt->parent_path().parent_path() / "logs";
}

Status createAppFolders() {
  std::optional<Error> first;
  for (const auto& dir : {appCacheDir(), appDataDir(), appConfigDir()}) {
    // A failure does not stop the loop: the remaining folders are still tried, and the first error
    // is reported.
    if (auto st = createPrivateAppFolder(dir); !st && !first) first = st.error();
  }
  if (first) return fail(*first);
  return {};
}

}  // namespace velmora::core
