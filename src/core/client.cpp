#include "core/client.hpp"

#include "core/download/tmp_registry.hpp"
#include "core/logging/app_dirs.hpp"

namespace velmora::core {

Client::~Client() {
  if (sweep_.joinable()) sweep_.join();
}

void Client::startBackgroundWork() {
  if (sweep_.joinable()) return;
  // The list is read now, before this run can register downloads of its own;
  // only the deleting happens in the background, and nothing waits for it.
  std::vector<tmpRegEntry> leftOver = tmpRegReadAll();
  sweep_ = std::thread([leftOver = std::move(leftOver)] { SweepTmpRegEntries(leftOver); });
}

Status Client::InstallVideoRuntime(std::string_view configJSON) {
  return toolchain_.install(configJSON, videoRuntimeDir());
}

bool Client::VideoRuntimeStatus() const {
  return toolchain_.ready(videoRuntimeDir());
}

RuntimeUpdateCheck Client::VideoRuntimeUpdateNeeded(std::string_view configJSON) const {
  return toolchain_.updateNeeded(configJSON, videoRuntimeDir());
}

}  // namespace velmora::core
