#pragma once
// The core service object: one per process, owned by the local service.
#include "core/events/event_sink.hpp"

namespace velmora::core {

class Client {
 public:
  explicit Client(EventSink& sink) : sink_(sink) {}
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  EventSink& sink() { return sink_; }

  // Starts the client's own background work (called once by the service).
  void startBackgroundWork();

 private:
  EventSink& sink_;
};

}  // namespace velmora::core
