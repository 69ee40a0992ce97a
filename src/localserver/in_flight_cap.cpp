#include "localserver/in_flight_cap.hpp"

namespace velmora::localserver {

InFlightCap::InFlightCap(size_t limit) : count_(std::make_shared<Count>()) {
  count_->limit = limit;
}

std::shared_ptr<void> InFlightCap::tryTake() {
  size_t n = count_->n.load();
  do {
    if (n >= count_->limit) return nullptr;
  } while (!count_->n.compare_exchange_weak(n, n + 1));
  // The token keeps the count alive, so it may outlive the cap.
  return std::shared_ptr<void>(count_.get(), [count = count_](void*) { --count->n; });
}

}  // namespace velmora::localserver
