#pragma once
// Threads for requests. Local methods block for minutes and pages hold event
// streams open, so a fixed pool would let them starve new requests: a job
// that finds no idle thread gets a new one. A few idle threads are kept for
// the next requests; the rest end.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace velmora::localserver {

class WorkerPool {
 public:
  explicit WorkerPool(size_t keepIdle = 4) : keepIdle_(keepIdle) {}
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
