#pragma once
#include <string>
#include <vector>

#include "core/errors/error.hpp"

namespace velmora::platform {

// Starts program (looked up on the search path) with args as separate items,
// without a shell and without waiting for it. The child is reaped in the
// background.
core::Status spawnDetached(const std::string& program, const std::vector<std::string>& args);

}  // namespace velmora::platform
