#pragma once
// An advisory lock on a file that other processes of this program respect:
// held while the object lives, released when the process ends however it ends.
#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/errors/error.hpp"

namespace velmora::platform {

class FileLock {
 public:
  // Takes the exclusive lock on path (created when missing) without waiting.
  // No value when another holder has it; an error when the file cannot be
  // opened or locked for another reason.
  static core::Result<std::optional<FileLock>> tryExclusive(const std::filesystem::path& path);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_ = -1;
};

}  // namespace velmora::platform
