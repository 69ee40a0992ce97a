#pragma once
// Turning typed-in text into an address a request can be sent to.
#include <string>

#include "core/errors/error.hpp"

namespace velmora::core {

// The text as a normalised absolute URL, or why it is not one.
Result<std::string> requestAddress(const std::string& text);

}  // namespace velmora::core
