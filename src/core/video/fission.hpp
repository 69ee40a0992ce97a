#pragma once
// Fission: one source into count distinct files, by stream copies with a
// random comment ("fast") or by re-encodes with seeded noise ("deep").
#include <string>

namespace velmora::core {

// ".mov" for a ".mov" source (any letter case), else ".mp4".
std::string fissionOutputExt(const std::string& path);

}  // namespace velmora::core
