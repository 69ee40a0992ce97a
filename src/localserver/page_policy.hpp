#pragma once
// The Content-Security-Policy the pages are served with: everything from
// their own origin, images and media also from https hosts (covers come from
// the video platform's CDNs) and data:, no framing. The start page's one
// inline script is allowed by its hash, so no other inline script runs.
#include <initializer_list>
#include <string>
#include <string_view>

namespace velmora::localserver {

// "'sha256-<base64>'" of a script's text.
std::string scriptHashSource(std::string_view scriptText);

// The policy allowing the given inline scripts (their texts, without tags).
std::string pagePolicy(std::initializer_list<std::string_view> inlineScripts);

}  // namespace velmora::localserver
