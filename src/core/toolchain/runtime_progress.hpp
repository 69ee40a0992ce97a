#pragma once
// The installer's progress event.
#include <nlohmann/json.hpp>

#include "core/events/event_sink.hpp"

namespace velmora::core {

inline constexpr const char* kRuntimeProgressEvent = "vp:runtime:progress";

// A whole percent as an integer ({"percent":50}); any other value in the
// shortest form that reads back.
nlohmann::ordered_json runtimeProgressPayload(double percent);

void emitRuntimeProgress(EventSink& sink, double percent);

}  // namespace velmora::core
