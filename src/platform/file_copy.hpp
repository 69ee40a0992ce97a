#pragma once
// Whole-file copies done by the kernel, exclusive creation of a new file, and
// the free space of a file system: what video results need beyond files.hpp.
#include <cstdint>
#include <filesystem>
#include <functional>

#include "core/errors/error.hpp"

namespace velmora::platform {

// Creates path as a new empty file, failing (isAlreadyExists) when anything
// exists under that name. permissions are reduced by the umask.
core::Status createFileExclusive(const std::filesystem::path& path, unsigned permissions);

// Copies every byte of source into target, which is created or emptied
// (permissions reduced by the umask). The bytes move inside the kernel where
// the file systems allow it (sharing blocks where they can), else through a
// buffer. keepGoing is asked before each chunk; false stops the copy with
// core::errCancelled(). On any failure the target is deleted; a system
// failure keeps its code (a full disk stays recognisable).
core::Status copyFileContents(const std::filesystem::path& source,
                              const std::filesystem::path& target, unsigned permissions,
                              const std::function<bool()>& keepGoing = {});

// Bytes an unprivileged user can still write on the file system holding path.
core::Result<std::uint64_t> freeSpace(const std::filesystem::path& path);

}  // namespace velmora::platform
