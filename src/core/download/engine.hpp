#pragma once
// Download tasks: validation and the registry of running tasks. One engine
// per Client. The transfers themselves live in engine_internal.hpp.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "core/context/context.hpp"
#include "core/download/chunk_policy.hpp"
#include "core/download/commit.hpp"
#include "core/download/dl_http.hpp"
#include "core/download/request_plan.hpp"
#include "core/download/steal_policy.hpp"
#include "core/errors/error.hpp"
#include "core/events/event_sink.hpp"

namespace velmora::core {

// Time limits and pauses of the engine; tests shorten or record them.
struct DlTiming {
  std::chrono::milliseconds wholeRequestLimit = kDlWholeRequestLimit;
  std::chrono::milliseconds chunkAttemptLimit = kDlChunkAttemptLimit;
  std::chrono::milliseconds progressTick{200};
  // The pause before a chunk retry; returns true when ctx ended it early.
  std::function<bool(const Context& ctx, std::chrono::milliseconds d)> retryPause =
      [](const Context& ctx, std::chrono::milliseconds d) { return ctx.waitFor(d); };
  CommitHooks commit;
  // When a free connection takes bytes over from another (chunked transfers).
  DlStealTuning steal;
  // Tests watch every write of a chunked transfer: offset and length.
  std::function<void(int64_t offset, size_t bytes)> onChunkWrite;
};

// One download as the local method receives it.
struct DownloadRequest {
  std::string taskID;
  std::string url;
  std::string saveDir;  // absolute, existing folder
  std::string filename;
  DlTaskHeaders headers;
  int64_t chunks = 0;  // 0 or less: the default of 4; at most 10
};

class DownloadEngine {
 public:
  explicit DownloadEngine(EventSink& sink) : sink_(sink) {}
  DownloadEngine(const DownloadEngine&) = delete;
  DownloadEngine& operator=(const DownloadEngine&) = delete;

  // Set before the first download.
  void setTiming(DlTiming timing) { timing_ = std::move(timing); }
  const DlTiming& timing() const { return timing_; }

  Result<std::string> Download(const DownloadRequest& req);
  void CancelDownloadByID(const std::string& taskID);
  Result<std::string> CommitDownloadOnly(const std::string& tmpPath, const std::string& filename);

  // Whether a task with this identifier is running (for diagnostics and tests).
  bool isRunning(const std::string& taskID) const;

 private:
  Result<std::string> downloadGuarded(const DownloadRequest& req);

  EventSink& sink_;
  DlTiming timing_;
  mutable std::mutex tasksMu_;
  std::map<std::string, Context, std::less<>> dlTasks_;
};

}  // namespace velmora::core
