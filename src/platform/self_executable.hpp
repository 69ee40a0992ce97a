#pragma once
// The file of the running program, for replacing it and starting its successor.
#include <filesystem>

#include "core/errors/error.hpp"

namespace velmora::platform {

// The real path of the running executable, links resolved. Once the file
// has been replaced or removed the system may name a path that no longer
// holds this program (on Linux one ending " (deleted)"), so ask before
// touching it.
core::Result<std::filesystem::path> runningExecutablePath();

}  // namespace velmora::platform
