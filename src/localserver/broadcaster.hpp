#pragma once
// Fans every event out to the open event streams. Emitting never waits: each
// subscriber has a queue of 256 frames, and a full queue drops the frame for
// that subscriber only. Outcomes of deferred local calls are the exception:
// a page waits on each of them, so they queue past the cap.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "core/events/event_sink.hpp"

namespace velmora::localserver {

using Frame = std::shared_ptr<const std::string>;

class SubscriberQueue {
 public:
  static constexpr size_t kCapacity = 256;

  // Appends without waiting; false when the queue is full or closed.
  bool offer(const Frame& frame);
  // Appends even to a full queue; false only when the queue is closed.
  bool offerAlways(const Frame& frame);
  // Waits up to timeout for a frame, then appends every frame waiting (up to
  // maxBytes, at least one) to out; returns how many were taken (0 when the
  // time passed or the queue was closed: closed() tells which).
  size_t drain(std::string& out, size_t maxBytes, std::chrono::milliseconds timeout);
  void close();
  bool closed() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Frame> frames_;
  bool closed_ = false;
};

// "event: <name>\ndata: <json>\n\n"
std::string buildFrame(std::string_view event, std::string_view json);

class Broadcaster : public core::EventSink {
 public:
  void Emit(std::string_view event, const nlohmann::ordered_json& payload) override;
  // As Emit, but no live subscriber loses the frame to a full queue.
  void emitAlways(std::string_view event, const nlohmann::ordered_json& payload);

  // After closeAll() a new subscriber gets a queue that is already closed.
  std::shared_ptr<SubscriberQueue> subscribe();
  void unsubscribe(const std::shared_ptr<SubscriberQueue>& q);
  size_t subscriberCount() const;
  // Closes every queue, so every stream ends at once (the service stops).
  void closeAll();

 private:
  enum class Delivery { DropWhenFull, Always };
  void fanOut(std::string_view event, const nlohmann::ordered_json& payload, Delivery delivery);

  mutable std::mutex mu_;
  std::set<std::shared_ptr<SubscriberQueue>> subs_;
  bool closing_ = false;
};

}  // namespace velmora::localserver
