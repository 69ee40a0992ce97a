#pragma once
// Many raw connections to one port, driven from a single thread with poll():
// each sends its request (a head, then a body of any size made from one
// shared block, at full speed or paced) and keeps what comes back, so a test
// can put hundreds of clients in front of the service without spending a
// thread or a body's worth of memory on each.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmora::testing {

// Waits until pred() holds or the time is up; false then.
template <class Pred>
bool eventually(std::chrono::milliseconds limit, Pred pred) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

struct CrowdRequest {
  std::string head;        // the whole request head, blank line included
  uint64_t bodyBytes = 0;  // sent after the head
  // With a pace, the body goes out paceBytes at a time, one piece per interval.
  size_t paceBytes = 0;
  std::chrono::milliseconds paceInterval{0};
  std::string sourceAddress;  // bind to this local address first ("" : any)
};

class Crowd {
 public:
  // Connects count clients to 127.0.0.1:port and starts sending at once.
  Crowd(int port, size_t count, CrowdRequest request);
  ~Crowd();
  Crowd(const Crowd&) = delete;
  Crowd& operator=(const Crowd&) = delete;

  // Connections made (a refused or failed connect counts as closed at once).
  size_t size() const { return count_; }
  // What each connection received so far, and whether the server closed it.
  std::vector<std::string> replies() const;
  size_t closedCount() const;
  // Closed by the server without a byte of reply (turned away at the door).
  size_t closedUnanswered() const;
  // Connections whose reply so far starts with this status.
  size_t withStatus(int status) const;
  // Waits until pred(*this) holds or the time is up.
  template <class Pred>
  bool waitFor(std::chrono::milliseconds limit, Pred pred) const {
    return eventually(limit, [&] { return pred(*this); });
  }

 private:
  struct Client {
    int fd = -1;
    uint64_t headSent = 0;
    uint64_t bodySent = 0;
    std::chrono::steady_clock::time_point nextPiece;
    bool closed = false;
    std::string received;
  };
  void drive();

  const CrowdRequest request_;
  const size_t count_;
  std::vector<Client> clients_;
  mutable std::mutex mu_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace velmora::testing
