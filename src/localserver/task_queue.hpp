#pragma once
// One thread per connection. Local methods block for minutes and pages hold
// event streams open, so a fixed pool would let them starve new requests.
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace velmora::localserver {

class ThreadPerConnection : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override;
  // Waits for running connections to finish.
  void shutdown() override;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  size_t running_ = 0;
};

}  // namespace velmora::localserver
