#pragma once
// A log file that is moved aside once it would grow past a size limit.
// Rotated copies are named <stem>-<UTC time with milliseconds><ext>; only the
// newest few, and none older than the age limit, are kept. The file and its
// copies are open to the user only: lines carry addresses and account details.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "core/errors/error.hpp"
#include "platform/files.hpp"

namespace velmora::core {

class RotatingWriter {
 public:
  struct Options {
    std::filesystem::path file;
    uint64_t maxBytes = 5ull * 1024 * 1024;
    size_t maxBackups = 10;
    std::chrono::hours maxAge{30 * 24};
    std::function<std::chrono::system_clock::time_point()> now = [] {
      return std::chrono::system_clock::now();
    };
  };

  explicit RotatingWriter(Options opts);
  ~RotatingWriter();
  RotatingWriter(const RotatingWriter&) = delete;
  RotatingWriter& operator=(const RotatingWriter&) = delete;

  Status write(std::string_view data);

  // The rotated name for a rotation at time t, e.g. client-2026-03-09T14-05-07.042.log.
  static std::string backupName(const std::filesystem::path& file,
                                std::chrono::system_clock::time_point t);

 private:
  Status openLocked();
  Status rotateLocked();
  void pruneLocked();

  Options opts_;
  std::mutex mu_;
  platform::File file_;
  uint64_t size_ = 0;
};

}  // namespace velmora::core
