#pragma once
// Files dropped on the window, handed to the pages.
#include <string>
#include <vector>

#include "core/events/event_sink.hpp"

namespace velmora::app {

// The event the pages get for a drop: {"paths": [...]}, possibly empty.
inline constexpr const char* kFilesDroppedEvent = "shell:files-dropped";

// Emits kFilesDroppedEvent with the videos of the dropped uris (see
// droppedVideoPaths). Dropped folders are walked on a thread of their own,
// so the caller (the window's thread) never waits on the disk.
void announceDrop(core::EventSink& events, std::vector<std::string> uris);

}  // namespace velmora::app
