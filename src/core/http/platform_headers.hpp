#pragma once
// Headers every request to the video platform carries.
#include <map>
#include <string>

#include "core/http/header_set.hpp"

namespace velmora::core {

inline constexpr const char* dlDefaultUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36";

// The video platform's web origin followed by "/" (a build setting).
const std::string& platformReferer();

// User-Agent, Referer, then the task's own headers (which override both).
void dlSetRequestHeaders(HeaderSet& request, const std::map<std::string, std::string>& taskHeaders);

}  // namespace velmora::core
