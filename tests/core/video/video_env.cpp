/*
 * Redirects the cache and temp variables of the whole process into a private folder, so that an
 * engine created afterwards finds its tools there and leaves its scratch files where a test can
 * count them. The old values come back when the surroundings end, so they must outlive the engine
 * or service under test. Requests pass through the service's own JSON decoders before they reach
 * the engine, and the sample files are made by running ffmpeg.
 */
#include "video_env.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "core/media/probe_local.hpp"
#include "localserver/methods_video.hpp"

namespace velmora::testing {

namespace fs = std::filesystem;

// An event without an id reads as "" and is passed over. The lock is held throughout because Emit
// may append from another thread.
std::vector<int> RecordingSink::percents(const std::string& id) const {
  std::lock_guard lock(mu_);
  std::vector<int> out;
  for (const auto& [name, p] : events_)
    if (name == "vp:process:progress" && p.value("id", "") == id) out.push_back(p["percent"]);
  return out;
}

VideoEnv::VideoEnv(bool withToolchain) {
  // The value is copied because setenv below may invalidate the pointer. The flag keeps a variable
  // that was unset apart from one set to an empty string.
  if (const char* c = std::getenv("XDG_CACHE_HOME")) {
    hadCache_ = true;
    savedCache_ = c;
  }
  if (const char* t = std::getenv("TMPDIR")) {
    hadTmp_ = true;
    savedTmp_ = t;
  }
  fs::create_directories(root() / "cache");
  fs::create_directories(tmpDir());
  fs::create_directories(work());
  setenv("XDG_CACHE_HOME", (root() / "cache").c_str(), 1);
  setenv("TMPDIR", tmpDir().c_str(), 1);
  if (withToolchain) {
    fs::create_directories(toolDir());
    fs::create_symlink(kSystemFfmpeg, toolDir() / "ffmpeg");
    fs::create_symlink(kSystemFfprobe, toolDir() / "ffprobe");
  }
}

VideoEnv::~VideoEnv() {
  // This body runs before dir_ is destroyed, so the variables stop pointing into the folder before
  // it goes.
  if (hadCache_)
    setenv("XDG_CACHE_HOME", savedCache_.c_str(), 1);
  else
    unsetenv("XDG_CACHE_HOME");
  if (hadTmp_)
    setenv("TMPDIR", savedTmp_.c_str(), 1);
  else
    unsetenv("TMPDIR");
}

fs::path VideoEnv::toolDir() const {
  return root() / "cache" / "velmora" / "runtime" / "ffmpeg";
}

void VideoEnv::wrapFfmpeg(const std::string& body) {
  fs::path script = toolDir() / "ffmpeg";
  // The link has to go first: opening it for writing would follow it to the system's ffmpeg.
  fs::remove(script);
  std::ofstream out(script);
  out << "#!/bin/sh\nREAL=" << kSystemFfmpeg << "\necho \"$*\" >> " << shellQuote(runLog().string())
      << "\n"
      << body << "\n";
  // Closing flushes the script and ends the write handle; Linux refuses to execute a file that is
  // still open for writing.
  out.close();
  fs::permissions(script, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

std::vector<std::string> VideoEnv::loggedRuns() const {
  std::vector<std::string> lines;
  // Before the first logged run there is no file; the stream then fails to open and the list stays
  // empty.
  std::ifstream in(runLog());
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

fs::path VideoEnv::folder(const std::string& name) const {
  fs::path p = work() / name;
  fs::create_directories(p);
  return p;
}

bool VideoEnv::tmpDirEmpty() const {
  return fs::is_empty(tmpDir());
}

core::Result<core::ProcessResult> processAsSent(core::VideoEngine& engine,
                                                const nlohmann::json& request) {
  // A request that does not decode comes back as the decoder's error and the engine is never
  // called.
  auto req = localserver::decodeProcessVideoRequest(request.dump());
  if (!req) return core::fail(req.error());
  return engine.ProcessVideoFile(*req);
}

core::Result<core::FissionVideoResult> fissionAsSent(core::VideoEngine& engine,
                                                     const nlohmann::json& request) {
  auto req = localserver::decodeFissionVideoRequest(request.dump());
  if (!req) return core::fail(req.error());
  return engine.FissionVideo(*req);
}

nlohmann::json pagesPrefetch(const fs::path& file, bool storedSize) {
  core::LocalVideoMeta m = core::probeLocalVideoMeta(file.string());
  // Only a quarter turn exchanges the sides: a displayed 180x320 goes back to 320x180.
  if (storedSize && (m.rotation == 90 || m.rotation == 270)) std::swap(m.width, m.height);
  return nlohmann::json{
      {"width", m.width}, {"height", m.height}, {"size", m.size}, {"duration_ms", m.durationMs}};
}

TurnedSources::TurnedSources(const fs::path& dir) {
  const fs::path plain = makeTestVideo(dir / "plain.mp4", {.width = 320, .height = 180});
  r90 = dir / "r90.mp4";
  // The order matters: r90 is copied from plain and sideData from r90. With -c copy the stored
  // picture stays 320x180 throughout.
  makeVideoFile(r90, "-i " + shellQuote(plain.string()) + " -c copy -metadata:s:v:0 rotate=90");
  r270 = dir / "r270.mp4";
  makeVideoFile(r270, "-i " + shellQuote(plain.string()) + " -c copy -metadata:s:v:0 rotate=270");
  sideData = dir / "side_data.mov";
  makeVideoFile(sideData, "-i " + shellQuote(r90.string()) + " -c copy");
}

UnwritableFolder::UnwritableFolder(fs::path dir) : dir_(std::move(dir)) {
  if (geteuid() == 0) {
    immutable_ =
        std::system(("chattr +i " + shellQuote(dir_.string()) + " 2>/dev/null").c_str()) == 0;
  } else {
    fs::permissions(dir_, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
  }
  // An actual attempt to create a file decides works_, since chattr may fail or the permissions
  // may not bind.
  const fs::path probe = dir_ / ".write-probe";
  std::ofstream try_(probe);
  works_ = !try_.is_open();
  if (!works_) {
    try_.close();
    fs::remove(probe);
  }
}

UnwritableFolder::~UnwritableFolder() {
  // The immutable flag must be cleared first, or the permissions could not be changed nor the
  // folder deleted. The error code keeps the destructor from throwing.
  if (immutable_) (void)std::system(("chattr -i " + shellQuote(dir_.string())).c_str());
  std::error_code ec;
  fs::permissions(dir_, fs::perms::owner_write, fs::perm_options::add, ec);
}

std::string sha256Of(const fs::path& path) {
  std::string out = captureCommand("sha256sum " + shellQuote(path.string()));
  return out.substr(0, 64);
}

std::vector<std::string> filesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // Directory iteration has no set order, so the names are sorted for comparison. Hidden files and
  // subfolders are listed too.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace velmora::testing
