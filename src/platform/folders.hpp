#pragma once
#include <filesystem>

#include "core/errors/error.hpp"

namespace velmora::platform {

// The per-user cache folder ($XDG_CACHE_HOME, else $HOME/.cache here).
core::Result<std::filesystem::path> userCacheDir();

}  // namespace velmora::platform
