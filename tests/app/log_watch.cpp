/*
 * Waits for text in a file by sleeping in poll on an inotify descriptor that watches the file's
 * folder. Watching the folder also covers a file that is created later or renamed into place. The
 * watch is set in the constructor and waitFor searches the whole file before each sleep, so a
 * write between search and poll leaves an event pending and is not missed.
 */
#include "log_watch.hpp"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace velmora::testing {

LogWatch::LogWatch(std::filesystem::path file) : file_(std::move(file)) {
  std::filesystem::create_directories(file_.parent_path());
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  inotify_add_watch(fd_, file_.parent_path().c_str(),
                    IN_MODIFY | IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO);
}

LogWatch::~LogWatch() {
  if (fd_ >= 0) close(fd_);
}

std::string LogWatch::text() const {
  std::ifstream in(file_);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::optional<std::string> LogWatch::find(const std::string& needle) const {
  std::istringstream lines(text());
  for (std::string line; std::getline(lines, line);)
    if (line.find(needle) != std::string::npos) return line;
  return std::nullopt;
}

std::optional<std::string> LogWatch::waitFor(const std::string& needle,
                                             std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (auto line = find(needle)) return line;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) > 0) {
      char buf[4096];
      // Empties the queue, since events left in it would make the next poll return at once.
      while (read(fd_, buf, sizeof buf) > 0) {
      }
    }
  }
}

}  // namespace velmora::testing
