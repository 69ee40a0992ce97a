#pragma once
// Resolving a pasted share link to the post identifier it leads to.
#include <chrono>
#include <string>

namespace velmora::core {

// The identifier in the link's own text, else in the address its redirects
// land on; "" when there is none (the reason is logged). Never fails.
std::string FetchAwemeID(const std::string& shareLink);

// The same with another whole-request limit (8 s in FetchAwemeID).
std::string fetchAwemeIDWithin(const std::string& shareLink,
                               std::chrono::milliseconds wholeRequest);

}  // namespace velmora::core
