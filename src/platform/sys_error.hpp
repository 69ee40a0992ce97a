#pragma once
// The error of a failed system call in the platform's own files: "<what>:
// <the system's text>", or "<what> <path>: …", with the code reachable behind
// it for the callers that decide by it.
#include <fmt/format.h>

#include <filesystem>
#include <string_view>

#include "core/errors/error.hpp"

namespace velmora::platform {

inline core::Error sysError(int errnum, std::string_view what) {
  core::Error cause = core::Error::fromErrno(errnum);
  return core::Error::wrap(fmt::format("{}: {}", what, cause.message()), cause);
}

inline core::Error sysError(int errnum, std::string_view what, const std::filesystem::path& path) {
  return sysError(errnum, fmt::format("{} {}", what, path.string()));
}

}  // namespace velmora::platform
