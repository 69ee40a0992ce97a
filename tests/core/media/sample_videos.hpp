#pragma once
// Real MP4 files made by Debian's ffmpeg at test time: once per build folder
// when VELMORA_MEDIA_SAMPLES_DIR is set, else once per process in a temporary
// folder removed at exit. Tiny: a second or less of a colour source and a
// sine tone.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/sample_video_maker.hpp"

namespace velmora::testing {

struct SampleVideo {
  std::string name;  // file name inside the folder
  std::filesystem::path path;
  int width = 0;
  int height = 0;
  int64_t size = 0;
  int64_t moovOffset = 0;  // from a plain walk of the top-level boxes
  int64_t durationMs = 0;  // as ffprobe reports the container's duration
};

struct SampleVideos {
  std::filesystem::path dir;
  SampleVideo fastStartPortraitAudioFirst;  // 1080x1920, audio track first, moov first
  SampleVideo moovAtEndLandscape;           // 640x360, moov behind an mdat larger than 256 KiB
  SampleVideo fastStartLandscapeVideoOnly;  // 1280x720, moov first
  std::vector<const SampleVideo*> all() const {
    return {&fastStartPortraitAudioFirst, &moovAtEndLandscape, &fastStartLandscapeVideoOnly};
  }
};

// Makes the files on first use; throws when ffmpeg fails.
const SampleVideos& sampleVideos();

}  // namespace velmora::testing
