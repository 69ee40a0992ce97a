#pragma once
// Per-user folders of the application. Nothing here creates them.
#include <filesystem>

#include "core/errors/error.hpp"

namespace velmora::core {

// <user cache>/velmora/runtime/ffmpeg
Result<std::filesystem::path> videoRuntimeDir();
// <user cache>/velmora/logs (two levels above the toolchain folder, then "logs")
Result<std::filesystem::path> LogDir();

}  // namespace velmora::core
