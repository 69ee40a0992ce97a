/*
 * Reads the link the kernel keeps to the running program's file.
 */
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/self_executable.hpp"

namespace velmora::platform {

core::Result<std::filesystem::path> runningExecutablePath() {
  std::string buf(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n < 0) {
    core::Error cause = core::Error::fromErrno(errno);
    return core::fail(core::Error::wrap("readlink /proc/self/exe: " + cause.message(), cause));
  }
  // readlink cuts a long path silently, so a completely filled buffer counts as too long.
  if (static_cast<size_t>(n) >= buf.size())
    return core::fail(core::Error::make("readlink /proc/self/exe: path too long"));
  buf.resize(static_cast<size_t>(n));
  return std::filesystem::path(buf);
}

}  // namespace velmora::platform
