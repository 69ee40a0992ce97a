#pragma once
// File operations the download engine needs beyond the standard library:
// positional writes into one preallocated file, a rename that never replaces
// an existing file, and the hidden attribute of temporary files.
#include <cstdint>
#include <filesystem>

#include "core/errors/error.hpp"

namespace velmora::platform {

// An open file. Moves only; closed on destruction when still open.
class File {
 public:
  enum class Mode {
    CreateTruncate,  // read-write, created when missing, emptied when present
    OpenExisting,    // read-write, fails when missing
    Append,          // write-only at the end, created when missing
    ReadOnly,        // read-only, fails when missing
  };

  static core::Result<File> open(const std::filesystem::path& path, Mode mode,
                                 unsigned permissions);
  // For files that hold secrets: created open to the owner only, and an
  // existing file (one an earlier version made) loses group and other access.
  static core::Result<File> openPrivate(const std::filesystem::path& path, Mode mode);

  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  bool isOpen() const { return handle_ >= 0; }
  // Reads up to size bytes at the current position; 0 at the end.
  core::Result<size_t> read(void* data, size_t size);
  // Writes all bytes at the current position.
  core::Status write(const void* data, size_t size);
  // Writes all bytes at offset, leaving the current position alone.
  core::Status writeAt(const void* data, size_t size, int64_t offset);
  // Moves the current position.
  core::Status seek(int64_t offset);
  // Gives the file its full length at once, reserving the disk space where
  // the file system can (a full disk fails here rather than mid-transfer).
  core::Status setLength(int64_t size);
  core::Status close();

 private:
  explicit File(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_ = -1;  // the OS handle
};

// Deletes one file (not a folder). A missing file is an error whose
// isNotFound() is true.
core::Status removeFile(const std::filesystem::path& path);

// Renames from → to, failing (isAlreadyExists) when `to` exists. Where the
// file system refuses the no-replace flag, a hard link plus unlink does the
// same job.
core::Status renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);
// The link-then-unlink form on its own (what renameNoReplace falls back to).
core::Status renameNoReplaceByLink(const std::filesystem::path& from,
                                   const std::filesystem::path& to);

// Whether the path names something (a dangling link counts). Fails when the
// answer cannot be known (permissions, a file where a folder should be).
core::Result<bool> pathExists(const std::filesystem::path& path);

// Error tests on errors returned by this layer.
bool isNotFound(const core::Error& err);
bool isAlreadyExists(const core::Error& err);
// The name, or the whole path, is longer than the file system takes.
bool isNameTooLong(const core::Error& err);
// Another program holds the file: the operation may succeed later.
bool isLockedFile(const core::Error& err);

// The hidden attribute of temporary downloads. On systems whose hidden files
// are those with a leading dot these do nothing: temporary files keep their
// bare identifier names.
core::Status hideFile(const std::filesystem::path& path);
core::Status unhideFile(const std::filesystem::path& path);

}  // namespace velmora::platform
