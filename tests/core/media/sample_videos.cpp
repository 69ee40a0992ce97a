/*
 * Makes three small MP4 files with command-line tools and measures each one, so tests can compare
 * a parser's answers with known sizes, moov offsets and durations. The first call of
 * sampleVideos() does all the work inside a once_flag, and later calls return the same static set.
 * Each file goes through make(), which has it written, reads it back whole, walks its boxes and
 * asks ffprobe for the duration. When the folder is a temporary one, the static owner deletes it
 * at process exit.
 */
#include "sample_videos.hpp"

#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "support/sample_video_maker.hpp"

namespace velmora::testing {

namespace fs = std::filesystem;

namespace {

// Each byte passes through uint8_t because a plain char may be negative and would then spread its
// sign bits over the higher bytes. The caller must ensure that four bytes exist from at onwards.
uint32_t be32At(const std::string& s, size_t at) {
  return (uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16) |
         (uint32_t(uint8_t(s[at + 2])) << 8) | uint32_t(uint8_t(s[at + 3]));
}

// Offset of the top-level moov; ffmpeg writes these small files with 32-bit sizes.
int64_t topLevelMoov(const std::string& file) {
  size_t at = 0;
  while (at + 8 <= file.size()) {
    uint32_t size = be32At(file, at);
    if (file.compare(at + 4, 4, "moov") == 0) return static_cast<int64_t>(at);
    // A box cannot be shorter than its own 8-byte header. Stopping here also keeps a size of 0
    // from looping forever at the same offset.
    if (size < 8) break;
    at += size;
  }
  throw std::runtime_error("sample video without a top-level moov");
}

// Makes the file unless an earlier test process did; each is written under a
// temporary name and renamed, so a file that exists is complete.
SampleVideo make(const fs::path& dir, const std::string& name, int w, int h,
                 const std::string& args) {
  SampleVideo v;
  v.name = name;
  v.path = dir / name;
  v.width = w;
  v.height = h;
  makeVideoFile(v.path, args);
  std::ifstream in(v.path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  v.size = static_cast<int64_t>(bytes.size());
  v.moovOffset = topLevelMoov(bytes);
  std::string seconds = captureCommand(std::string(kSystemFfprobe) +
                                       " -v error -show_entries format=duration -of csv=p=0 '" +
                                       v.path.string() + "'");
  // ffprobe prints seconds as a decimal, so 0.5 becomes 500. Empty output makes stod throw instead
  // of recording a duration of 0.
  v.durationMs = std::llround(std::stod(seconds) * 1000);
  return v;
}

// Removal depends on the temporary flag, so a set shared through the build folder outlives the
// process. The error_code overload keeps a failed removal from throwing out of the destructor.
struct Owner {
  SampleVideos videos;
  bool temporary = false;
  ~Owner() {
    std::error_code ec;
    if (temporary && !videos.dir.empty()) fs::remove_all(videos.dir, ec);
  }
};

}  // namespace

const SampleVideos& sampleVideos() {
  static Owner owner;
  static std::once_flag once;
  // When a step in here throws, the flag stays unset and the exception reaches the caller, so the
  // next call tries again.
  std::call_once(once, [] {
    SampleVideos& s = owner.videos;
#ifdef VELMORA_MEDIA_SAMPLES_DIR
    // Kept in the build folder, so the test processes share one set.
    s.dir = VELMORA_MEDIA_SAMPLES_DIR;
    fs::create_directories(s.dir);
#else
    char tmpl[] = "/tmp/velmora-media-samples-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    s.dir = tmpl;
    owner.temporary = true;
#endif
    const std::string tone = " -f lavfi -i sine=frequency=440:sample_rate=22050:duration=1 ";
    const std::string x264 = " -c:v libx264 -preset ultrafast -pix_fmt yuv420p ";
    const std::string aac = " -c:a aac -b:a 24k ";
    // Input 0 is the colour source and input 1 the tone, so mapping 1:a before 0:v is what puts
    // the audio track first.
    s.fastStartPortraitAudioFirst =
        make(s.dir, "portrait_faststart_v1.mp4", 1080, 1920,
             "-f lavfi -i color=c=green:s=1080x1920:r=10:d=1" + tone + "-map 1:a -map 0:v" + x264 +
                 aac + "-movflags +faststart");
    // Noise keeps the media data above the 256 KiB head window.
    s.moovAtEndLandscape = make(s.dir, "landscape_moov_at_end_v1.mp4", 640, 360,
                                "-f lavfi -i color=c=blue:s=640x360:r=25:d=1,noise=alls=40:allf=t" +
                                    tone + "-map 0:v -map 1:a" + x264 + "-crf 30" + aac);
    s.fastStartLandscapeVideoOnly =
        make(s.dir, "landscape_faststart_v1.mp4", 1280, 720,
             "-f lavfi -i color=c=red:s=1280x720:r=10:d=0.5" + x264 + "-movflags +faststart");
  });
  return owner.videos;
}

}  // namespace velmora::testing
