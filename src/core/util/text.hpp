#pragma once
// ASCII text helpers for protocol work (header names, keys, schemes), where
// letter case and white space follow ASCII rules only.
#include <string>
#include <string_view>

namespace velmora::core {

// Without the ASCII white space (blank, \t, \n, \r, \v, \f) at either end.
std::string_view trimSpace(std::string_view s);
std::string asciiLower(std::string_view s);
bool equalFoldASCII(std::string_view a, std::string_view b);
bool startsWithFoldASCII(std::string_view s, std::string_view prefix);

}  // namespace velmora::core
