#pragma once
// Tiny real videos made by Debian's ffmpeg at test time, and what ffprobe
// says about a file. Each file is written under a temporary name and
// renamed, so a file that exists is complete.
#include <cstdint>
#include <filesystem>
#include <string>

namespace velmora::testing {

inline constexpr const char* kSystemFfmpeg = "/usr/bin/ffmpeg";
inline constexpr const char* kSystemFfprobe = "/usr/bin/ffprobe";

// True when /usr/bin/ffmpeg and /usr/bin/ffprobe exist.
bool ffmpegAvailable();

// Runs a shell command; throws when it fails.
void runCommand(const std::string& command);
// Runs a shell command and returns its standard output.
std::string captureCommand(const std::string& command);

// Makes path with ffmpeg from args (inputs and encoding options, without the
// output) unless it exists already; throws when ffmpeg fails.
void makeVideoFile(const std::filesystem::path& path, const std::string& args);

// A moving test picture (testsrc2) with an optional sine tone.
struct TestVideoSpec {
  int width = 160;
  int height = 120;
  int fps = 10;
  double seconds = 1;
  bool audio = true;
  std::string videoArgs = "-c:v libx264 -preset ultrafast -pix_fmt yuv420p";
  std::string extra = {};  // more output options (bit rate, container flags)
};
std::filesystem::path makeTestVideo(const std::filesystem::path& path, const TestVideoSpec& spec);

// What ffprobe reports of a file.
struct ProbedFile {
  int width = 0, height = 0;  // as stored
  // The first video stream's display turn ("rotation" of its Display Matrix
  // side data, as ffprobe prints it), and the picture as displayed.
  double rotation = 0;
  int shownWidth = 0, shownHeight = 0;
  int64_t durationMs = 0;
  int videoStreams = 0, audioStreams = 0;
  int64_t videoBitrate = 0;
  std::string comment;  // the container's comment tag
};
ProbedFile probeFile(const std::filesystem::path& path);

std::string shellQuote(const std::string& s);

}  // namespace velmora::testing
