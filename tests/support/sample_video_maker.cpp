/*
 * Builds ffmpeg and ffprobe command lines, runs them through the shell and turns the results into
 * files or numbers for tests. makeTestVideo() composes the inputs and options, makeVideoFile()
 * adds the output name and runs the command, and probeFile() parses the JSON that ffprobe prints.
 * Paths go through shellQuote(), but the option strings reach the shell as they are.
 */
#include "support/sample_video_maker.hpp"

#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace velmora::testing {

namespace fs = std::filesystem;

bool ffmpegAvailable() {
  return access(kSystemFfmpeg, X_OK) == 0 && access(kSystemFfprobe, X_OK) == 0;
}

// A single quote cannot appear inside single quotes, so it closes them, adds an escaped quote and
// opens them again: a'b becomes 'a'\''b'.
std::string shellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

void runCommand(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

std::string captureCommand(const std::string& command) {
  // pclose runs as the deleter and its status is dropped, so a failing command does not throw; the
  // caller gets whatever it printed.
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(command.c_str(), "r"), pclose);
  if (!p) throw std::runtime_error("cannot run: " + command);
  std::string out;
  std::array<char, 4096> buf;
  while (size_t n = fread(buf.data(), 1, buf.size(), p.get())) out.append(buf.data(), n);
  return out;
}

void makeVideoFile(const fs::path& path, const std::string& args) {
  // Only the name is compared, so changed args need a new path to take effect.
  if (fs::exists(path)) return;
  fs::path part = path;
  // The process id keeps test processes making the same file apart, and the extension comes last
  // because ffmpeg picks the container by it: clip.mp4 is written as clip.mp4.1234.part.mp4.
  part += "." + std::to_string(getpid()) + ".part" + path.extension().string();
  runCommand(std::string(kSystemFfmpeg) + " -nostdin -hide_banner -loglevel error -y " + args +
             " " + shellQuote(part.string()));
  fs::rename(part, path);
}

fs::path makeTestVideo(const fs::path& path, const TestVideoSpec& s) {
  char dur[32];
  std::snprintf(dur, sizeof dur, "%g", s.seconds);
  std::string args = "-f lavfi -i testsrc2=s=" + std::to_string(s.width) + "x" +
                     std::to_string(s.height) + ":r=" + std::to_string(s.fps) + ":d=" + dur;
  if (s.audio)
    args += std::string(" -f lavfi -i sine=frequency=440:sample_rate=22050:d=") + dur +
            " -map 0:v -map 1:a -c:a aac -b:a 24k";
  args += " " + s.videoArgs + " " + s.extra;
  makeVideoFile(path, args);
  return path;
}

ProbedFile probeFile(const fs::path& path) {
  std::string text = captureCommand(std::string(kSystemFfprobe) +
                                    " -v quiet -print_format json -show_format -show_streams " +
                                    shellQuote(path.string()));
  // With exceptions off, unreadable output gives a value that is not an object, and the caller
  // gets a ProbedFile of zeros.
  auto doc = nlohmann::json::parse(text, nullptr, false);
  ProbedFile p;
  if (!doc.is_object()) return p;
  for (const auto& s : doc.value("streams", nlohmann::json::array())) {
    std::string type = s.value("codec_type", "");
    if (type == "video") {
      // Later video streams are counted, but the size, rotation and bit rate stay those of the
      // first.
      if (p.videoStreams++ == 0) {
        p.width = s.value("width", 0);
        p.height = s.value("height", 0);
        p.videoBitrate = std::atoll(s.value("bit_rate", "0").c_str());
        for (const auto& sd : s.value("side_data_list", nlohmann::json::array()))
          if (sd.value("side_data_type", "") == "Display Matrix" && sd.contains("rotation") &&
              sd["rotation"].is_number())
            p.rotation = sd["rotation"].get<double>();
        // Brings the angle into 0 to 359, since % keeps the sign: -90 becomes 270. That is
        // sideways, so a stored 160x120 is shown as 120x160.
        const long turned = ((std::lround(p.rotation) % 360) + 360) % 360;
        const bool sideways = turned == 90 || turned == 270;
        p.shownWidth = sideways ? p.height : p.width;
        p.shownHeight = sideways ? p.width : p.height;
      }
    } else if (type == "audio") {
      ++p.audioStreams;
    }
  }
  auto format = doc.value("format", nlohmann::json::object());
  // ffprobe prints the duration as text in seconds: "1.024" becomes 1024.
  p.durationMs = std::llround(std::atof(format.value("duration", "0").c_str()) * 1000);
  p.comment = format.value("tags", nlohmann::json::object()).value("comment", "");
  return p;
}

}  // namespace velmora::testing
