/*
 * Builds the paths of the toolchain's files by name and tests whether one of them is completely in
 * place.
 */
#include "core/toolchain/runtime_layout.hpp"

#include <string>
#include <system_error>

#include "platform/executable_name.hpp"

namespace velmora::core {

namespace fs = std::filesystem;

// The suffix extends the folder's own name, so "/a/tools" gives "/a/tools.tmp", a sibling and not
// a child.
fs::path runtimeStagingDir(const fs::path& toolchainDir) {
  return fs::path(toolchainDir.native() + ".tmp");
}

fs::path runtimeExecutable(const fs::path& folder, std::string_view name) {
  return folder / platform::executableFileName(name);
}

fs::path runtimeMarker(const fs::path& folder, std::string_view name) {
  return folder / (std::string(name) + ".ok");
}

fs::path runtimeArchive(const fs::path& folder, std::string_view name) {
  return folder / (std::string(name) + ".gz");
}

bool runtimeFileInstalled(const fs::path& folder, std::string_view name) {
  std::error_code ec;
  auto exe = fs::status(runtimeExecutable(folder, name), ec);
  if (ec || !fs::is_regular_file(exe)) return false;
  auto size = fs::file_size(runtimeExecutable(folder, name), ec);
  if (ec || size == 0) return false;
  // The installer writes the marker after unpacking, so an executable left by an interrupted
  // unpack fails here.
  bool marker = fs::exists(runtimeMarker(folder, name), ec);
  return !ec && marker;
}

}  // namespace velmora::core
