#pragma once
// The two job requests of the processing pages (the local methods decode
// them from the JSON text the pages send).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/media/video_file_meta.hpp"

namespace velmora::core {

struct ProcessVideoRequest {
  std::string ID;                         // "id"
  std::string Input;                      // "input"
  std::string OutputDir;                  // "output_dir"
  std::string FileMode;                   // "file_mode": "inplace" or anything else (save as)
  int64_t ScaleMin = 0;                   // "scale_min"
  int64_t ScaleMax = 0;                   // "scale_max"
  std::string PadMode;                    // "pad_mode": "auto", "portrait", "landscape" or none
  bool BitrateBoost = false;              // "bitrate_boost"
  std::string BitrateMode;                // "bitrate_mode": "crf", "bitrate", else follow
  int64_t CRF = 0;                        // "crf"
  int64_t BitrateK = 0;                   // "bitrate_k"
  int64_t NoiseSeed = 0;                  // "noise_seed"
  std::optional<VideoFileMeta> Prefetch;  // "prefetch"
};

struct FissionVideoRequest {
  std::string ID;
  std::string Input;
  std::string OutputDir;
  std::string FileMode;
  std::string Mode;   // "mode": "fast" or "deep"
  int64_t Count = 0;  // "count"
  int64_t ScaleMin = 0;
  int64_t ScaleMax = 0;
  std::string PadMode;
  bool BitrateBoost = false;
  std::string BitrateMode;
  int64_t CRF = 0;
  int64_t BitrateK = 0;
  std::optional<VideoFileMeta> Prefetch;
};

// The source bit rate feeds the quality arguments when following the source
// or when the floor may apply, so only then must it be known.
bool needsSourceBitrate(std::string_view bitrateMode, bool bitrateBoost);

}  // namespace velmora::core
