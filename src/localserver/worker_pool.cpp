#include "localserver/worker_pool.hpp"

#include <thread>

namespace velmora::localserver {

WorkerPool::~WorkerPool() {
  std::unique_lock lk(mu_);
  closing_ = true;
  wake_.notify_all();
  done_.wait(lk, [&] { return threads_ == 0; });
}

void WorkerPool::submit(std::function<void()> job) {
  std::lock_guard lk(mu_);
  jobs_.push_back(std::move(job));
  if (idle_ >= jobs_.size()) {
    wake_.notify_one();
    return;
  }
  ++threads_;
  std::thread([this] { work(); }).detach();
}

void WorkerPool::work() {
  std::unique_lock lk(mu_);
  for (;;) {
    if (!jobs_.empty()) {
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      ++running_;
      lk.unlock();
      job();
      job = nullptr;  // whatever the job holds goes before the pool hears it ended
      lk.lock();
      --running_;
      if (running_ == 0 && jobs_.empty()) done_.notify_all();
      continue;
    }
    if (closing_) break;
    ++idle_;
    bool woken = wake_.wait_for(lk, linger_, [&] { return closing_ || !jobs_.empty(); });
    --idle_;
    if (!woken && threads_ > keepIdle_) break;
  }
  --threads_;
  // The destructor may free the pool as soon as the lock is released.
  done_.notify_all();
}

void WorkerPool::waitIdle() {
  std::unique_lock lk(mu_);
  done_.wait(lk, [&] { return running_ == 0 && jobs_.empty(); });
}

size_t WorkerPool::threads() const {
  std::lock_guard lk(mu_);
  return threads_;
}

}  // namespace velmora::localserver
