#pragma once
// The cloud API base: the built-in value, replaced once at start-up by a
// non-empty VELMORA_API_BASE.
#include <string>

namespace velmora::core {

// The build setting (an https origin without path).
const std::string& defaultAPIBase();
// The base in force.
const std::string& apiBase();
// Start-up only, before other threads exist: takes VELMORA_API_BASE when non-empty.
void applyAPIBaseFromEnvironment();
// Tests and start-up only.
void setAPIBase(std::string base);

}  // namespace velmora::core
