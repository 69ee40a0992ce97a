#pragma once
// Douyin post ("aweme") identifiers in share links and landing addresses.
#include <string>
#include <string_view>

namespace velmora::core {

// The digits after "/video/", else those of a "modal_id" query parameter
// (after "?" or "&"), as text with any leading zeros; "" when neither is
// there. No network.
std::string extractAwemeID(std::string_view text);

}  // namespace velmora::core
