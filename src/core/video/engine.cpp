#include "core/video/engine.hpp"

namespace velmora::core {

Error errProcessCancelled() {
  return Error::wrap("已取消", errCancelled());
}

Result<VideoFileMeta> VideoEngine::ProbeVideoFile(const std::string& path) {
  return core::ProbeVideoFile(path, Context::background(), limits_.probeTimeout);
}

void VideoEngine::CancelProcessVideo(const std::string& id) {
  std::lock_guard lock(procMu);
  auto it = procCancels.find(id);
  if (it != procCancels.end() && it->second.cancel) it->second.cancel();
}

uint64_t VideoEngine::registerProcCancel(const std::string& id, std::function<void()> cancel) {
  std::lock_guard lock(procMu);
  uint64_t ticket = ++nextTicket_;
  procCancels[id] = CancelEntry{ticket, std::move(cancel)};
  return ticket;
}

void VideoEngine::unregisterProcCancel(const std::string& id, uint64_t ticket) {
  std::lock_guard lock(procMu);
  auto it = procCancels.find(id);
  if (it != procCancels.end() && it->second.ticket == ticket) procCancels.erase(it);
}

void VideoEngine::emitProgress(const std::string& id, int percent) {
  nlohmann::ordered_json p = nlohmann::ordered_json::object();
  p["id"] = id;
  p["percent"] = percent;
  sink_.Emit(kProgressEvent, p);
}

}  // namespace velmora::core
