#pragma once
// Waiting for a line to appear in a log file that another process writes:
// woken by inotify on the file's folder, never by a timer.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace velmora::testing {

class LogWatch {
 public:
  // The folder is created if needed, so it can be watched before the writer starts.
  explicit LogWatch(std::filesystem::path file);
  ~LogWatch();
  LogWatch(const LogWatch&) = delete;
  LogWatch& operator=(const LogWatch&) = delete;

  // The first line containing needle, once it is there; nothing after limit.
  std::optional<std::string> waitFor(const std::string& needle, std::chrono::milliseconds limit);
  std::string text() const;

 private:
  std::optional<std::string> find(const std::string& needle) const;
  std::filesystem::path file_;
  int fd_ = -1;
};

}  // namespace velmora::testing
