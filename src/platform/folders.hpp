#pragma once
#include <filesystem>

#include "core/errors/error.hpp"

namespace velmora::platform {

// The per-user cache folder ($XDG_CACHE_HOME, else $HOME/.cache here).
core::Result<std::filesystem::path> userCacheDir();
// The per-user data folder ($XDG_DATA_HOME, else $HOME/.local/share here).
core::Result<std::filesystem::path> userDataDir();
// The per-user configuration folder ($XDG_CONFIG_HOME, else $HOME/.config here).
core::Result<std::filesystem::path> userConfigDir();

// Creates path and its missing parents, each new one open to its owner only.
// Folders that exist are left as they are; a file in the way is an error.
core::Status createPrivateFolders(const std::filesystem::path& path);

// Takes group and other access away from an existing folder.
core::Status restrictFolderToOwner(const std::filesystem::path& path);

}  // namespace velmora::platform
