/*
 * Finds the per-user base folders from the environment, and creates or tightens folders on disk.
 * The three lookups share one helper and never touch the disk, so the path they return may not
 * exist yet. Creation leaves the mode of an existing folder alone, so a folder that may already be
 * there needs the restricting call as well to become private.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/folders.hpp"
#include "platform/sys_error.hpp"

namespace velmora::platform {

namespace {

// $<variable> when set to an absolute path, else $HOME joined with fallback.
core::Result<std::filesystem::path> xdgFolder(const char* variable, const char* fallback) {
  const char* xdg = std::getenv(variable);
  if (xdg && *xdg) {
    std::filesystem::path p(xdg);
    if (p.is_absolute()) return p;
    // A relative value is an error and does not fall back to $HOME; only an unset or empty
    // variable does.
    return core::fail(core::errorf("path in ${} is relative", variable));
  }
  const char* home = std::getenv("HOME");
  if (home && *home) return std::filesystem::path(home) / fallback;
  return core::fail(core::errorf("neither ${} nor $HOME are defined", variable));
}

}  // namespace

core::Result<std::filesystem::path> userCacheDir() {
  return xdgFolder("XDG_CACHE_HOME", ".cache");
}

core::Result<std::filesystem::path> userDataDir() {
  return xdgFolder("XDG_DATA_HOME", ".local/share");
}

core::Result<std::filesystem::path> userConfigDir() {
  return xdgFolder("XDG_CONFIG_HOME", ".config");
}

core::Status createPrivateFolders(const std::filesystem::path& path) {
  // The missing ones, deepest first.
  std::vector<std::filesystem::path> missing;
  for (std::filesystem::path p = path; !p.empty();) {
    if (p.filename().empty()) p = p.parent_path();  // a trailing separator
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return core::fail(sysError(ENOTDIR, "mkdir", path));
      break;
    }
    if (errno != ENOENT) return core::fail(sysError(errno, "stat", p));
    missing.push_back(p);
    std::filesystem::path parent = p.parent_path();
    // The root is its own parent, so the walk must stop here; a relative path ends with an empty
    // parent instead.
    if (parent == p) break;
    p = std::move(parent);
  }
  // Reverse order makes parents first: with only /a present, /a/b/c collects /a/b/c then /a/b, and
  // /a/b is created before /a/b/c.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // Another thread or process may make the same folder meanwhile.
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST)
      return core::fail(sysError(errno, "mkdir", *it));
  }
  // EEXIST was accepted above even if a file took the name, so the result is checked again; an
  // empty path, which skips both loops, fails here.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return core::fail(sysError(errno, "stat", path));
  if (!S_ISDIR(st.st_mode)) return core::fail(sysError(ENOTDIR, "mkdir", path));
  return {};
}

core::Status restrictFolderToOwner(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return core::fail(sysError(errno, "stat", path));
  if (!S_ISDIR(st.st_mode)) return core::fail(sysError(ENOTDIR, "chmod", path));
  const mode_t mode = st.st_mode & 07777;
  if ((mode & 077) == 0) return {};
  // Clears only the group and other bits: 0755 becomes 0700, and 01750 becomes 01700.
  if (::chmod(path.c_str(), mode & ~mode_t{077}) != 0)
    return core::fail(sysError(errno, "chmod", path));
  return {};
}

}  // namespace velmora::platform
