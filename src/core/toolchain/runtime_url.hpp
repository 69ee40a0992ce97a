#pragma once
// Turning the configuration's sources into request addresses.
#include <chrono>
#include <string>
#include <string_view>

namespace velmora::core {

// A u beginning with "/" lies on the cloud API base (the base's trailing
// slashes dropped); anything else is returned unchanged.
std::string resolveRuntimeURL(std::string_view u, std::string_view apiBase);
std::string resolveRuntimeURL(std::string_view u);

// u with "r=<nanoseconds since 1970>" added as a query parameter, so that a
// cache in between cannot answer the second pass with what failed the first.
std::string addCacheBust(std::string_view u, std::chrono::system_clock::time_point now);

// The address as logs show it: without its query.
std::string withoutQuery(std::string_view u);

}  // namespace velmora::core
