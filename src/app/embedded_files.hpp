#pragma once
// Files built into the executable: the pages' build output under
// "frontend/dist/..." and the project manifest "manifest.json".
#include <string_view>
#include <vector>

namespace velmora::app {

struct EmbeddedFile {
  std::string_view path;
  std::string_view data;
};

std::vector<EmbeddedFile> embeddedFiles();

}  // namespace velmora::app
