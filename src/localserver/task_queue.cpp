/*
 * Gives each task a detached thread and keeps a shared count, which shutdown waits on.
 */
#include "localserver/task_queue.hpp"

#include <thread>

namespace velmora::localserver {

void ThreadPerConnection::enqueue(std::function<void()> fn) {
  {
    std::lock_guard lk(mu_);
    // Counting before the thread starts keeps shutdown from missing it.
    ++running_;
  }
  std::thread([this, fn = std::move(fn)] {
    fn();
    std::lock_guard lk(mu_);
    if (--running_ == 0) cv_.notify_all();
  }).detach();
}

void ThreadPerConnection::shutdown() {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return running_ == 0; });
}

}  // namespace velmora::localserver
