#include "localserver/in_flight_cap.hpp"

namespace velmora::localserver {

InFlightCap::InFlightCap(size_t limit) : count_(std::make_shared<Count>()) {
  count_->limit = limit;
}

std::shared_ptr<void> InFlightCap::tryTake() {
  if (!tryAddWithin<size_t>(count_->n, 1, count_->limit)) return nullptr;
  // The token keeps the count alive, so it may outlive the cap.
  return std::shared_ptr<void>(count_.get(), [count = count_](void*) { --count->n; });
}

}  // namespace velmora::localserver
