/*
 * Turns each event into one text frame and hands it to the subscriber queues, which are drained
 * separately. The frame is built once and shared, so the queues hold pointers to the same text.
 * One mutex guards the set of queues and each queue has its own; fanOut takes them in that order.
 * Closing a queue drops its waiting frames and wakes its reader.
 */
#include "localserver/broadcaster.hpp"

#include "core/logging/log.hpp"
#include "localserver/json_text.hpp"

namespace velmora::localserver {

bool SubscriberQueue::offer(const Frame& frame) {
  {
    std::lock_guard lk(mu_);
    if (closed_ || frames_.size() >= kCapacity) return false;
    frames_.push_back(frame);
  }
  cv_.notify_one();
  return true;
}

bool SubscriberQueue::offerAlways(const Frame& frame) {
  {
    std::lock_guard lk(mu_);
    if (closed_) return false;
    frames_.push_back(frame);
  }
  cv_.notify_one();
  return true;
}

size_t SubscriberQueue::drain(std::string& out, size_t maxBytes,
                              std::chrono::milliseconds timeout) {
  std::unique_lock lk(mu_);
  // The condition is tested before the first wait, so a frame or a close that came earlier is not
  // missed.
  cv_.wait_for(lk, timeout, [&] { return closed_ || !frames_.empty(); });
  size_t taken = 0;
  // The first frame is taken whatever its size, or one above maxBytes would block the queue for
  // good. Text already in out counts: with a limit of 100 and out empty, frames of 60 and 50 bytes
  // take two calls.
  while (!frames_.empty() && (taken == 0 || out.size() + frames_.front()->size() <= maxBytes)) {
    out += *frames_.front();
    frames_.pop_front();
    ++taken;
  }
  return taken;
}

void SubscriberQueue::close() {
  {
    std::lock_guard lk(mu_);
    closed_ = true;
    frames_.clear();
  }
  cv_.notify_all();
}

bool SubscriberQueue::closed() const {
  std::lock_guard lk(mu_);
  return closed_;
}

std::string buildFrame(std::string_view event, std::string_view json) {
  std::string frame;
  frame.reserve(event.size() + json.size() + 16);
  // The blank line ends the event, so json must hold no raw line break. The fixed text is 7 + 7 +
  // 2 = 16 bytes, as reserved above.
  frame.append("event: ").append(event).append("\ndata: ").append(json).append("\n\n");
  return frame;
}

void Broadcaster::Emit(std::string_view event, const nlohmann::ordered_json& payload) {
  fanOut(event, payload, Delivery::DropWhenFull);
}

void Broadcaster::emitAlways(std::string_view event, const nlohmann::ordered_json& payload) {
  fanOut(event, payload, Delivery::Always);
}

void Broadcaster::fanOut(std::string_view event, const nlohmann::ordered_json& payload,
                         Delivery delivery) {
  std::string failure;
  std::string json = encodeJSON(payload, &failure);
  if (!failure.empty()) {
    core::Logf("[local] 事件序列化失败 event={}: {}", event, failure);
    return;
  }
  auto frame = std::make_shared<const std::string>(buildFrame(event, json));
  std::lock_guard lk(mu_);
  for (const auto& q : subs_) {
    if (delivery == Delivery::Always)
      q->offerAlways(frame);
    else
      q->offer(frame);
  }
}

std::shared_ptr<SubscriberQueue> Broadcaster::subscribe() {
  auto q = std::make_shared<SubscriberQueue>();
  std::lock_guard lk(mu_);
  // Tested under the lock closeAll sets it under, so a new queue is either in the set closeAll
  // copies or closed here.
  if (closing_)
    q->close();
  else
    subs_.insert(q);
  return q;
}

void Broadcaster::closeAll() {
  std::set<std::shared_ptr<SubscriberQueue>> all;
  {
    std::lock_guard lk(mu_);
    closing_ = true;
    all = subs_;
  }
  for (const auto& q : all) q->close();
}

void Broadcaster::unsubscribe(const std::shared_ptr<SubscriberQueue>& q) {
  {
    std::lock_guard lk(mu_);
    subs_.erase(q);
  }
  q->close();
}

size_t Broadcaster::subscriberCount() const {
  std::lock_guard lk(mu_);
  return subs_.size();
}

}  // namespace velmora::localserver
