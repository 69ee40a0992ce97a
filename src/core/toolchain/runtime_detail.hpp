#pragma once
// "vp:runtime:detail": what the installer is doing, for a person to read
// ("ffmpeg · 12.3 / 40.1 MB · 5.2 MB/s"), beside the bare percent. Sent at
// each phase change and at most four times a second while bytes arrive.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/events/event_sink.hpp"
#include "core/toolchain/install_file.hpp"

namespace velmora::core {

inline constexpr const char* kRuntimeDetailEvent = "vp:runtime:detail";

class RuntimeDetail {
 public:
  using Clock = std::chrono::steady_clock;
  explicit RuntimeDetail(EventSink& sink, std::function<Clock::time_point()> now = Clock::now)
      : sink_(sink), now_(std::move(now)) {}

  // The file now worked on (index from 1 of count).
  void file(std::string name, size_t index, size_t count);
  // download, verify, unpack, selftest, swap, done.
  void phase(const std::string& phase);
  void attemptStarted(const RuntimeAttempt& attempt);
  void attemptFailed(const RuntimeAttempt& attempt);
  void bytes(uint64_t held, uint64_t total);
  // The installation failed: every attempt's record goes with it.
  void failed(const Error& err);

 private:
  void send(const std::string& phase, bool withError);

  EventSink& sink_;
  std::function<Clock::time_point()> now_;
  std::string file_, phase_, source_, lastError_;
  size_t index_ = 0, count_ = 0;
  int pass_ = 0;
  uint64_t held_ = 0, total_ = 0;
  Clock::time_point lastSent_{};
  std::deque<std::pair<Clock::time_point, uint64_t>> samples_;  // the last 2 s of arrivals
  std::vector<std::string> attempts_;
};

}  // namespace velmora::core
