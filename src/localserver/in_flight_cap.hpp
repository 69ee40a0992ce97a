#pragma once
// A count of places taken at once, with a ceiling: each place is held by a
// token and given back when the last copy of the token goes, however the
// request that took it ends (refused, finished, cut off mid-stream).
#include <atomic>
#include <cstddef>
#include <memory>

namespace velmora::localserver {

// Adds n to count unless that takes it past limit, in which case count stays
// as it was and the answer is false. Safe against other threads doing the same.
template <class T>
bool tryAddWithin(std::atomic<T>& count, T n, T limit) {
  T held = count.load();
  do {
    if (n > limit || held > limit - n) return false;
  } while (!count.compare_exchange_weak(held, held + n));
  return true;
}

class InFlightCap {
 public:
  explicit InFlightCap(size_t limit);

  // A held place, or nothing when all are taken.
  std::shared_ptr<void> tryTake();

 private:
  struct Count {
    std::atomic<size_t> n{0};
    size_t limit = 0;
  };
  std::shared_ptr<Count> count_;
};

}  // namespace velmora::localserver
