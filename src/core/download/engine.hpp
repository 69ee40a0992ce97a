#pragma once
// Download tasks: validation, the registry of running tasks, the choice
// between one connection and several with the fallbacks between them, and
// the transfers themselves. One engine per Client.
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
#include "core/download/temp_file.hpp"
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

struct DlProbe {
  int64_t size = -1;  // -1 when unknown
  bool acceptsRanges = false;
};

// HEAD with the task's headers: size and range support, or HTTP|status|探测下载失败.
Result<DlProbe> dlProbeSupport(const Context& task, const std::string& url,
                               const DlTaskHeaders& headers, const DlTiming& timing = {});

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

  Result<std::string> dlAttempt(const Context& task, const std::string& url,
                                const std::string& target, const std::string& taskID,
                                const DlTaskHeaders& headers, int chunks);
  Result<std::string> dlSingle(const Context& task, const std::string& url,
                               const std::string& target, const std::string& taskID,
                               int64_t knownSize, const DlTaskHeaders& headers);
  Result<std::string> dlChunked(const Context& task, const std::string& url,
                                const std::string& target, const std::string& taskID, int64_t size,
                                const DlTaskHeaders& headers, int n);

 private:
  struct ChunkShared;
  Status dlChunk(const Context& task, const std::string& url, const std::string& tmpPath,
                 int64_t first, int64_t last, ChunkShared& shared, const DlTaskHeaders& headers);
  Result<std::string> downloadGuarded(const DownloadRequest& req);
  Result<std::string> finishCommit(DlTempGuard& temp, const std::string& target,
                                   const std::string& taskID);
  void emitProgress(const std::string& taskID, int percent);

  EventSink& sink_;
  DlTiming timing_;
  mutable std::mutex tasksMu_;
  std::map<std::string, Context, std::less<>> dlTasks_;
};

}  // namespace velmora::core
