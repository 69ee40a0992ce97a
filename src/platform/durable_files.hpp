#pragma once
// What replacing a file safely needs: its mode bits, writing a file to disk
// before it is used, hard links, atomic renames and a synced folder entry.
#include <filesystem>
#include <string_view>

#include "core/errors/error.hpp"

namespace velmora::platform {

// The permission bits of path (links followed), e.g. 0755.
core::Result<unsigned> fileModeBits(const std::filesystem::path& path);
// Creates or empties path, writes data, gives it exactly mode and flushes it
// to the disk before returning.
core::Status writeFileSynced(const std::filesystem::path& path, std::string_view data,
                             unsigned mode);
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
