#pragma once
// What replacing a file safely needs: its mode bits, writing a new file to
// disk before it is used, telling which file a name holds, hard links, atomic
// renames and a synced folder entry.
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/errors/error.hpp"

namespace velmora::platform {

// The permission bits of path (links followed), e.g. 0755.
core::Result<unsigned> fileModeBits(const std::filesystem::path& path);
// Which file a name holds, so that a name can be checked to still hold the
// file this process wrote.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  // A plain file: not a link, folder or device.
  bool regular = false;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// Creates path as a new file, writes data, gives it exactly mode and flushes
// it to the disk before returning the file's identity. Anything already
// there, a symbolic link (dangling or not) included, fails the call
// (isAlreadyExists) and is never written through.
core::Result<FileIdentity> createFileSynced(const std::filesystem::path& path,
                                            std::string_view data, unsigned mode);
// The identity of the entry at path itself; a symbolic link is not followed.
core::Result<FileIdentity> entryIdentity(const std::filesystem::path& path);
// Flushes the folder's entries (after a rename, so the new name survives a crash).
core::Status syncFolder(const std::filesystem::path& folder);
// A second name for the file at existing; fails when link exists.
core::Status hardLink(const std::filesystem::path& existing, const std::filesystem::path& link);
// Renames from over to in one step, replacing to when it exists.
core::Status renameReplacing(const std::filesystem::path& from, const std::filesystem::path& to);
// Whether this process may create and remove entries in folder.
bool folderWritable(const std::filesystem::path& folder);
// Whether a hard link failure means the file system has no hard links.
bool isLinkUnsupported(const core::Error& err);

}  // namespace velmora::platform
