/*
 * Stamps each message with the local time and hands it to one process-wide writer, or to standard
 * error when the log folder cannot be set up. The shared state is built on first use and logLine
 * runs initLog itself, so callers need no set-up call. Registered observers get the bare message
 * before it is written.
 */
#include "core/logging/log.hpp"

#include <fmt/chrono.h>

#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>

#include "core/logging/app_dirs.hpp"
#include "core/logging/rotating_writer.hpp"
#include "platform/folders.hpp"

namespace velmora::core {

namespace {

struct LogState {
  std::once_flag once;
  std::unique_ptr<RotatingWriter> writer;  // null: standard error
  std::mutex observersMu;
  std::map<uint64_t, std::function<void(std::string_view)>> observers;
  uint64_t nextObserver = 1;
};

LogState& state() {
  static LogState* s = new LogState();  // never destroyed: threads may log during exit
  return *s;
}

std::string timePrefix() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return fmt::format("{:%Y/%m/%d %H:%M:%S} ", local);
}

}  // namespace

void initLog() {
  LogState& s = state();
  // Both early returns leave writer null and still use up the one run, so a process that fell back
  // to standard error stays there.
  std::call_once(s.once, [&s] {
    auto dir = LogDir();
    if (!dir) return;
    if (!platform::createPrivateFolders(*dir)) return;
    RotatingWriter::Options opts;
    opts.file = *dir / "client.log";
    s.writer = std::make_unique<RotatingWriter>(std::move(opts));
  });
}

void logLine(std::string_view message) {
  initLog();
  LogState& s = state();
  {
    std::lock_guard lk(s.observersMu);
    // Observers run with observersMu held, so one must not log, nor create or destroy a
    // LogObserver: that would lock the same mutex again.
    for (auto& [id, fn] : s.observers) fn(message);
  }
  std::string line = timePrefix();
  line.append(message);
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  if (s.writer) {
    (void)s.writer->write(line);  // logging never fails its caller
  } else {
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
}

LogObserver::LogObserver(std::function<void(std::string_view)> fn) {
  LogState& s = state();
  std::lock_guard lk(s.observersMu);
  id_ = s.nextObserver++;
  s.observers.emplace(id_, std::move(fn));
}

LogObserver::~LogObserver() {
  LogState& s = state();
  std::lock_guard lk(s.observersMu);
  s.observers.erase(id_);
}

}  // namespace velmora::core
