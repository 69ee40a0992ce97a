/*
 * Builds and sends the progress event's payload.
 */
#include "core/toolchain/runtime_progress.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace velmora::core {

nlohmann::ordered_json runtimeProgressPayload(double percent) {
  // NaN would pass through clamp unchanged, so non-finite values become 0 first. The range of 0 to
  // 100 also keeps the integer cast below in bounds.
  double p = std::clamp(std::isfinite(percent) ? percent : 0.0, 0.0, 100.0);
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  if (p == std::floor(p))
    payload["percent"] = static_cast<int64_t>(p);
  else
    payload["percent"] = p;
  return payload;
}

void emitRuntimeProgress(EventSink& sink, double percent) {
  sink.Emit(kRuntimeProgressEvent, runtimeProgressPayload(percent));
}

}  // namespace velmora::core
