#pragma once
// Polling for a state another thread or process reaches, where nothing
// signals it. The caller passes the limit through budget()/tightBudget().
#include <chrono>
#include <functional>
#include <thread>

namespace velmora::testing {

// True once cond holds; false when it still fails after limit.
inline bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit,
                       std::chrono::milliseconds every = std::chrono::milliseconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (cond()) return true;
    std::this_thread::sleep_for(every);
  }
  return cond();
}

}  // namespace velmora::testing
