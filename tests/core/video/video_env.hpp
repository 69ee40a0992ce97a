#pragma once
// Each video test's surroundings: its own cache folder whose toolchain folder
// links to Debian's ffmpeg and ffprobe, its own empty TMPDIR (checked empty
// again at the end), and recorded events.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "core/events/event_sink.hpp"
#include "core/video/engine.hpp"
#include "support/sample_video_maker.hpp"
#include "support/temp_dir.hpp"

namespace velmora::testing {

class RecordingSink : public core::EventSink {
 public:
  void Emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    std::lock_guard lock(mu_);
    events_.push_back({std::string(event), payload});
  }
  // Percents of "vp:process:progress" for one id, in order.
  std::vector<int> percents(const std::string& id) const;
  std::vector<std::pair<std::string, nlohmann::ordered_json>> all() const {
    std::lock_guard lock(mu_);
    return events_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::pair<std::string, nlohmann::ordered_json>> events_;
};

class VideoEnv {
 public:
  // withToolchain false: no toolchain folder at all.
  explicit VideoEnv(bool withToolchain = true);
  ~VideoEnv();
  VideoEnv(const VideoEnv&) = delete;
  VideoEnv& operator=(const VideoEnv&) = delete;

  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path toolDir() const;
  std::filesystem::path tmpDir() const { return dir_.path() / "tmp"; }
  std::filesystem::path work() const { return dir_.path() / "work"; }
  std::filesystem::path runLog() const { return dir_.path() / "ffmpeg-runs.log"; }

  // Puts a thin script in front of the real ffmpeg: it logs its arguments one
  // run a line to runLog(), then runs body (with "$@" the arguments and
  // $REAL the real program; the default replaces itself with it).
  void wrapFfmpeg(const std::string& body = "exec \"$REAL\" \"$@\"");
  std::vector<std::string> loggedRuns() const;

  // A folder for inputs or outputs inside work().
  std::filesystem::path folder(const std::string& name) const;

  bool tmpDirEmpty() const;

 private:
  TempDir dir_;
  std::string savedCache_, savedTmp_;
  bool hadCache_ = false, hadTmp_ = false;
};

// A test's surroundings and an engine reporting into a recording sink.
struct VideoFixture {
  VideoEnv env;
  RecordingSink sink;
  core::VideoEngine engine{sink};
};

// A job as the pages send it: decoded by the method file, then run.
core::Result<core::ProcessResult> processAsSent(core::VideoEngine& engine,
                                                const nlohmann::json& request);
core::Result<core::FissionVideoResult> fissionAsSent(core::VideoEngine& engine,
                                                     const nlohmann::json& request);

// The prefetch the pages send: ProbeLocalVideoMeta's numbers for file; with
// storedSize, width and height as the file stores them, before its turn.
nlohmann::json pagesPrefetch(const std::filesystem::path& file, bool storedSize = false);

// A 320x180 picture turned a quarter for display (so 180x320), in dir: by the
// rotate tag of a stream copy (90 and 270), and copied on from the first
// without a tag, so that the turn travels as display matrix side data.
struct TurnedSources {
  std::filesystem::path r90, r270, sideData;
  explicit TurnedSources(const std::filesystem::path& dir);
  std::vector<std::filesystem::path> all() const { return {r90, r270, sideData}; }
};

// A folder that refuses new files while this lives: immutable when we run as
// root (whom permissions do not stop), else without write permission.
// works() is false where neither holds (the test then skips).
class UnwritableFolder {
 public:
  explicit UnwritableFolder(std::filesystem::path dir);
  ~UnwritableFolder();
  UnwritableFolder(const UnwritableFolder&) = delete;
  UnwritableFolder& operator=(const UnwritableFolder&) = delete;
  bool works() const { return works_; }

 private:
  std::filesystem::path dir_;
  bool immutable_ = false;
  bool works_ = false;
};

// The bytes' SHA-256 (via sha256sum).
std::string sha256Of(const std::filesystem::path& path);
std::vector<std::string> filesIn(const std::filesystem::path& dir);

}  // namespace velmora::testing
