#pragma once
// The application's version values, fixed at start-up.
#include <string>
#include <string_view>

namespace velmora::core {

// info.productVersion of the project manifest; "0.0.0" when the document does
// not decode or the member is missing or empty.
std::string readManifestVersion(std::string_view manifestJson);
// One trailing ".0" removed: 2.2.5.0 → 2.2.5, 1.0.0 → 1.0, 2.10 → 2.10.
std::string displayVersionOf(std::string_view fullVersion);

// Set once during start-up, before any other thread exists.
void setVersions(std::string fullVersion);
const std::string& fullVersion();
const std::string& displayVersion();

}  // namespace velmora::core
