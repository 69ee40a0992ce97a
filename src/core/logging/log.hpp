#pragma once
// The one logging call. Lines go to <LogDir>/client.log (size-rotated), or to
// standard error when that folder cannot be made.

#include <fmt/format.h>

#include <functional>
#include <string>
#include <string_view>

namespace velmora::core {

// Runs once per process; later calls (and concurrent first calls) wait for it.
void initLog();

// Writes one line: "YYYY/MM/DD hh:mm:ss " + message + line break.
void logLine(std::string_view message);

template <class... Args>
void Logf(fmt::format_string<Args...> f, Args&&... args) {
  logLine(fmt::format(f, std::forward<Args>(args)...));
}

// Sees every message (without the time prefix) as it is logged; for tests
// and diagnostics. The observer is removed when the returned guard dies.
class LogObserver {
 public:
  explicit LogObserver(std::function<void(std::string_view)> fn);
  ~LogObserver();
  LogObserver(const LogObserver&) = delete;
  LogObserver& operator=(const LogObserver&) = delete;

 private:
  uint64_t id_;
};

}  // namespace velmora::core
