#pragma once
// A count of places taken at once, with a ceiling: each place is held by a
// token and given back when the last copy of the token goes, however the
// request that took it ends (refused, finished, cut off mid-stream).
#include <atomic>
#include <cstddef>
#include <memory>

namespace velmora::localserver {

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
