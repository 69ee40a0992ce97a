/*
 * Filters dropped uris on a detached thread that owns the moved list but only refers to the event
 * sink, so the sink must outlive that thread.
 */
#include "app/file_drop.hpp"

#include <nlohmann/json.hpp>
#include <thread>

#include "app/video_files.hpp"
#include "core/logging/log.hpp"

namespace velmora::app {

void announceDrop(core::EventSink& events, std::vector<std::string> uris) {
  std::thread([&events, uris = std::move(uris)] {
    std::vector<std::string> paths = droppedVideoPaths(uris);
    core::Logf("[shell] 拖入 {} 项，视频 {} 个", uris.size(), paths.size());
    events.Emit(kFilesDroppedEvent, nlohmann::ordered_json{{"paths", paths}});
  }).detach();
}

}  // namespace velmora::app
