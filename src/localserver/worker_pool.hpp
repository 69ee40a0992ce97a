#pragma once
// Threads for requests. Local methods block for minutes and pages hold event
// streams open, so a fixed pool would let them starve new requests: a job
// that finds no idle thread gets a new one. A thread idle for a while ends,
// down to a few kept for the next requests, so a burst of connections does
// not pay for a thread per request while it lasts.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace velmora::localserver {

class WorkerPool {
 public:
  explicit WorkerPool(size_t keepIdle = 2,
                      std::chrono::milliseconds linger = std::chrono::seconds(2))
      : keepIdle_(keepIdle), linger_(linger) {}
  // Waits for every job and thread to end.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void submit(std::function<void()> job);
  // Blocks until no job is queued or running.
  void waitIdle();
  size_t threads() const;

 private:
  void work();

  const size_t keepIdle_;
  const std::chrono::milliseconds linger_;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<std::function<void()>> jobs_;
  size_t threads_ = 0;
  size_t idle_ = 0;
  size_t running_ = 0;
  bool closing_ = false;
};

}  // namespace velmora::localserver
