#pragma once
// Width, height, size and duration of an MP4 on disk, from at most three
// reads: the head, the window where the head says the moov starts, the tail.
// Width and height are the picture as displayed: a track turned a quarter
// turn (its matrix, as ffprobe reads it) has them swapped, as FFmpeg's
// automatic rotation swaps them before any filter.
#include <cstdint>
#include <string>

namespace velmora::core {

struct LocalVideoMeta {
  int64_t size = 0;
  int width = 0;
  int height = 0;
  int64_t durationMs = 0;
  // Degrees (0 to 359) the stored picture is turned for display.
  int rotation = 0;
  friend bool operator==(const LocalVideoMeta&, const LocalVideoMeta&) = default;
};

// path is UTF-8. Never fails: a missing, empty or unreadable file, or one
// that is not MP4, gives zeros (with the size when that was known).
LocalVideoMeta probeLocalVideoMeta(const std::string& path);

// The operation behind the local method ProbeLocalVideoMeta.
inline LocalVideoMeta ProbeLocalVideoMeta(const std::string& path) {
  return probeLocalVideoMeta(path);
}

}  // namespace velmora::core
