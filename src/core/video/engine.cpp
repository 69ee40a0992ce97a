/*
 * Passes probe, cancel and progress calls on to the probe function, the cancel registry and the
 * event sink, adding the configured probe limit and the event's fields.
 */
#include "core/video/engine.hpp"

namespace velmora::core {

Error errProcessCancelled() {
  return Error::wrap("已取消", errCancelled());
}

Result<VideoFileMeta> VideoEngine::ProbeVideoFile(const std::string& path) {
  return core::ProbeVideoFile(path, Context::background(), limits_.probeTimeout);
}

void VideoEngine::CancelProcessVideo(const std::string& id) {
  procCancels.cancel(id);
}

void VideoEngine::emitProgress(const std::string& id, int percent) {
  nlohmann::ordered_json p = nlohmann::ordered_json::object();
  p["id"] = id;
  p["percent"] = percent;
  sink_.Emit(kProgressEvent, p);
}

}  // namespace velmora::core
