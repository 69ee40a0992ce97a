#pragma once
// Toolchain version texts: dot-separated parts, each compared as a whole
// number when both sides are one, otherwise as text.
#include <filesystem>
#include <string>
#include <string_view>

namespace velmora::core {

// -1, 0 or 1. A missing part counts as the empty text, which sorts before
// any other part ("1.2" < "1.2.0").
int compareRuntimeVersion(std::string_view a, std::string_view b);

// The trimmed content of the folder's version file; empty when unreadable.
std::string readRuntimeVersion(const std::filesystem::path& folder);

}  // namespace velmora::core
