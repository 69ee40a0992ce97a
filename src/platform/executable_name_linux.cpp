/*
 * Copies the base name into an owned string, adding no suffix.
 */
#include "platform/executable_name.hpp"

namespace velmora::platform {

std::string executableFileName(std::string_view baseName) {
  return std::string(baseName);
}

}  // namespace velmora::platform
