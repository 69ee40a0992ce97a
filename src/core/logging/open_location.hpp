#pragma once
// The OpenFileLocation and OpenLogDir local methods.
#include <string>

#include "core/errors/error.hpp"

namespace velmora::core {

Status OpenFileLocation(const std::string& path);
Status OpenLogDir();

}  // namespace velmora::core
