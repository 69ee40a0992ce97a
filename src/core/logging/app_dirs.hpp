#pragma once
// Per-user folders of the application. Only createAppFolders creates any.
#include <filesystem>

#include "core/errors/error.hpp"

namespace velmora::core {

// <user cache>/velmora: logs, toolchain, registry, the web view's cache
Result<std::filesystem::path> appCacheDir();
// <user data>/velmora: the web view's storage (sign-in token, batch journal)
Result<std::filesystem::path> appDataDir();
// <user config>/velmora
Result<std::filesystem::path> appConfigDir();

// <user cache>/velmora/runtime/ffmpeg
Result<std::filesystem::path> videoRuntimeDir();
// <user cache>/velmora/logs (two levels above the toolchain folder, then "logs")
Result<std::filesystem::path> LogDir();

// Makes the three application folders, open to the user only; folders an
// earlier version left open to others are closed. Start-up runs it before
// anything writes into them. The first failure is returned after all three
// were tried.
Status createAppFolders();

}  // namespace velmora::core
