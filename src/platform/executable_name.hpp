#pragma once
// The file name of a program: its base name plus the system's executable
// suffix (none here, ".exe" on Windows). Core code names programs by their
// base name only and asks this for the file.
#include <string>
#include <string_view>

namespace velmora::platform {

std::string executableFileName(std::string_view baseName);

}  // namespace velmora::platform
