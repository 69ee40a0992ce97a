#pragma once
// The core service object: one per process, owned by the local service.
#include <string>
#include <thread>

#include "core/download/engine.hpp"
#include "core/events/event_sink.hpp"
#include "core/toolchain/toolchain.hpp"
#include "core/video/engine.hpp"

namespace velmora::core {

class Client {
 public:
  explicit Client(EventSink& sink, ToolchainOptions toolchainOptions = {})
      : sink_(sink),
        downloads_(sink),
        toolchain_(sink, std::move(toolchainOptions)),
        video_(sink) {}
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  EventSink& sink() { return sink_; }

  // Starts the client's own background work (called once by the service):
  // the sweep of temporary files left by an earlier run.
  void startBackgroundWork();

  // Downloads (the task registry and transfers live in the engine).
  Result<std::string> Download(const DownloadRequest& req) { return downloads_.Download(req); }
  void CancelDownloadByID(const std::string& taskID) { downloads_.CancelDownloadByID(taskID); }
  Result<std::string> CommitDownloadOnly(const std::string& tmpPath, const std::string& filename) {
    return downloads_.CommitDownloadOnly(tmpPath, filename);
  }
  DownloadEngine& downloads() { return downloads_; }

  // The video toolchain in the user's toolchain folder.
  Status InstallVideoRuntime(std::string_view configJSON);
  void CancelInstallVideoRuntime() { toolchain_.cancelInstall(); }
  bool VideoRuntimeStatus() const;
  RuntimeUpdateCheck VideoRuntimeUpdateNeeded(std::string_view configJSON) const;
  // Video processing (probes, jobs, fission and their cancel registry).
  VideoEngine& video() { return video_; }

 private:
  EventSink& sink_;
  DownloadEngine downloads_;
  Toolchain toolchain_;
  VideoEngine video_;
  std::thread sweep_;
};

}  // namespace velmora::core
