#pragma once
// The metadata record of one video file, as the pages and the processing
// requests exchange it.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "core/errors/error.hpp"

namespace velmora::core {

struct VideoFileMeta {
  int Width = 0;           // "width": first video stream
  int Height = 0;          // "height"
  int64_t DurationMs = 0;  // "duration_ms"
  int64_t Bitrate = 0;     // "bitrate": the video stream's, else the whole file's (bit/s)
  int64_t Size = 0;        // "size": file size in bytes
  std::string Codec;       // "codec": the video stream's codec name
  double RFPS = 0;         // "r_fps": base frame rate
  double AvgFPS = 0;       // "avg_fps": average frame rate

  friend bool operator==(const VideoFileMeta&, const VideoFileMeta&) = default;
};

// Degrees a stored picture is turned for display, in any sign and number of
// turns (ffprobe says -90 where a tag says 270): the whole degrees from 0 to
// 359 (0 when not finite), and whether the displayed picture swaps width and
// height, which is what FFmpeg's automatic rotation does for a quarter turn.
int normalRotation(double degrees);
bool turnsSideways(double degrees);

// All eight keys, in the order above.
nlohmann::ordered_json toJSON(const VideoFileMeta& meta);

// Reads the keys that are present (a missing key or null keeps the zero
// value); a value of the wrong type, or a fraction where an integer belongs,
// is a Decode error naming the key.
Result<VideoFileMeta> videoFileMetaFromJSON(const nlohmann::ordered_json& j);
Result<VideoFileMeta> videoFileMetaFromJSON(const nlohmann::json& j);

}  // namespace velmora::core
