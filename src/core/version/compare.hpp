#pragma once
// Ordering of dotted version texts, as the release check uses it.
#include <string_view>

namespace velmora::core {

// 1 when a is newer than b, -1 when older, 0 when equal. Each dot-separated
// part is a signed decimal after trimming; a part that is missing, is not a
// number or does not fit in 64 bits counts as 0 (so "2.2.5" equals
// "2.2.5.0").
int compareVersion(std::string_view a, std::string_view b);

}  // namespace velmora::core
