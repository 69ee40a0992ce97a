#pragma once
// Shared pieces of the download tests: temporary folders and registry,
// a recording event sink, checksums, a held-open HTTP peer and recorded
// retry pauses.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/context/context.hpp"
#include "core/download/engine.hpp"
#include "core/events/event_sink.hpp"
#include "core/logging/log.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace velmora::testing {

namespace fs = std::filesystem;

struct ProgressEvent {
  std::string taskID;
  int progress = 0;
  int64_t bytes = 0;
  int64_t total = 0;
};

class RecordingSink : public core::EventSink {
 public:
  void Emit(std::string_view event, const nlohmann::ordered_json& payload) override;
  std::vector<ProgressEvent> progress() const;
  std::vector<int> progressOf(const std::string& taskID) const;
  std::vector<ProgressEvent> eventsOf(const std::string& taskID) const;
  std::vector<std::string> payloadTexts() const;
  // Waits (up to 10 s) until an event for taskID has arrived.
  bool waitForProgress(const std::string& taskID);

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<ProgressEvent> events_;
  std::vector<std::string> texts_;
};

// Deterministic bytes that differ from position to position.
std::string patternBytes(size_t n, uint32_t seed = 1);
void writeFile(const fs::path& p, const std::string& bytes);
std::string readFile(const fs::path& p);
std::string sha256Hex(const std::string& bytes);
std::string gzipBytes(const std::string& plain);
std::string sha256File(const fs::path& p);
std::vector<std::string> namesIn(const fs::path& dir);
// unit written n times over.
std::string repeated(std::string_view unit, size_t n);

// Retry pauses that are recorded and return at once (or, when hold is set,
// announce themselves and really wait so a test can cancel them).
class RecordingPause {
 public:
  explicit RecordingPause(bool hold = false) : hold_(hold) {}
  std::function<bool(const core::Context&, std::chrono::milliseconds)> fn();
  std::vector<std::chrono::milliseconds> pauses() const;
  bool waitForFirst();  // up to 20 s (scaled)

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::chrono::milliseconds> pauses;
  };
  bool hold_;
  std::shared_ptr<State> s_ = std::make_shared<State>();
};

// A loopback peer that answers each request with the bytes `reply` returns
// for its head (method and headers) and then keeps the connection open,
// sending nothing more, until it is destroyed: a server that stalls.
class HoldingServer {
 public:
  using Reply = std::function<std::string(const std::string& requestHead)>;
  explicit HoldingServer(Reply reply);
  ~HoldingServer();
  int port() const { return port_; }
  std::string url(const std::string& path) const;
  std::vector<std::string> heads() const;
  // Waits (up to 10 s) until n requests have arrived.
  bool waitForRequests(size_t n);

 private:
  void serve();
  Reply reply_;
  int listenFd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> heads_;
  std::vector<int> conns_;
};

// Every line logged while it lives.
class LogLines {
 public:
  LogLines();
  std::vector<std::string> lines() const;
  std::vector<std::string> containing(const std::string& part) const;

 private:
  struct State {
    std::mutex mu;
    std::vector<std::string> lines;
  };
  std::shared_ptr<State> s_ = std::make_shared<State>();
  std::unique_ptr<core::LogObserver> obs_;
};

// Folder, registry file and cache folder of one test.
struct DownloadTestEnv {
  TempDir root;
  fs::path saveDir;
  fs::path registry;
  ScopedEnv regEnv;
  ScopedEnv cacheEnv;
  DownloadTestEnv();
  std::string registryText() const;
};

}  // namespace velmora::testing
