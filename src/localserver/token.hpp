#pragma once
// The access token that local methods and the event stream require.
#include <string>
#include <string_view>

#include "core/errors/error.hpp"

namespace velmora::localserver {

// VELMORA_LOCAL_TOKEN when set and non-empty (used byte for byte), else genToken.
core::Result<std::string> ResolveToken();
// 64 lower-case hexadecimal characters from 32 random bytes.
core::Result<std::string> genToken();
// Constant-time comparison of equal-length texts.
bool secretsEqual(std::string_view a, std::string_view b);

}  // namespace velmora::localserver
