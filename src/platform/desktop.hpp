#pragma once
// Showing files and folders in the user's file manager.
#include <filesystem>

#include "core/errors/error.hpp"

namespace velmora::platform {

// Opens the folder holding file with the file selected. Does not wait for
// the file manager.
core::Status revealFile(const std::filesystem::path& file);
// Opens a folder in the file manager.
core::Status openFolder(const std::filesystem::path& folder);

}  // namespace velmora::platform
