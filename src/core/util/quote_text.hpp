#pragma once
// Text in double quotes with backslash escapes for quotes, backslashes and
// unprintable characters, as error messages show user-supplied names.
#include <string>
#include <string_view>

namespace velmora::core {

std::string dlQuoteText(std::string_view text);

}  // namespace velmora::core
