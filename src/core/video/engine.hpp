#pragma once
// Video processing as the local methods reach it: probes, single-file jobs,
// fission, and the registry through which the pages cancel them.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/events/event_sink.hpp"
#include "core/media/video_file_meta.hpp"
#include "core/video/encoder.hpp"
#include "core/video/probe.hpp"
#include "core/video/proc_cancels.hpp"
#include "core/video/requests.hpp"

namespace velmora::core {

struct ProcessResult {
  std::string Status;  // "done" or "skipped"
  std::string Output;  // empty for "skipped"
};

struct FissionVariant {
  std::string Name;
  std::string Path;
  int64_t Size = 0;
  std::string Sha256;
  std::string Differs;  // "comment=<tag>" or "noise_seed=<i>", plus " pre=<suffix>"
};

struct FissionVideoResult {
  std::string Status = "done";
  std::vector<std::string> Outputs;
  std::vector<FissionVariant> Manifest;
};

inline constexpr std::string_view kProgressEvent = "vp:process:progress";

// Limits a test may shorten.
struct VideoLimits {
  std::chrono::milliseconds probeTimeout = kProbeTimeout;
  std::chrono::milliseconds encoderTestTimeout = kEncoderTestTimeout;
  // Fission variants are hashed for the manifest and the distinctness check;
  // off only to measure what that costs.
  bool hashVariants = true;
};

class VideoEngine {
 public:
  explicit VideoEngine(EventSink& sink, ProcCancels::Clock clock = std::chrono::steady_clock::now)
      : sink_(sink), procCancels(std::move(clock)) {}
  VideoEngine(const VideoEngine&) = delete;
  VideoEngine& operator=(const VideoEngine&) = delete;

  Result<VideoFileMeta> ProbeVideoFile(const std::string& path);
  Result<ProcessResult> ProcessVideoFile(const ProcessVideoRequest& req);
  Result<FissionVideoResult> FissionVideo(const FissionVideoRequest& req);
  // Never fails. A cancel for an id no task holds yet ends the first task
  // registered under it within a short while (ProcCancels).
  void CancelProcessVideo(const std::string& id);

  // The once-only encoder choice; waiting ends early when ctx is done.
  Result<std::string> h264Encoder(const Context& ctx) { return encoder_.get(ctx); }
  std::string detectH264Encoder() { return encoder_.detectH264Encoder(); }

  // Returns a ticket: unregistering with it removes the entry only while it
  // is still this registration's (a later task with the same id stays
  // cancellable). A cancel that came early runs cancel at once.
  uint64_t registerProcCancel(const std::string& id, std::function<void()> cancel) {
    return procCancels.add(id, std::move(cancel));
  }
  void unregisterProcCancel(const std::string& id, uint64_t ticket) {
    procCancels.remove(id, ticket);
  }

  void setLimits(const VideoLimits& l) {
    limits_ = l;
    encoder_.setTestTimeout(l.encoderTestTimeout);
  }
  const VideoLimits& limits() const { return limits_; }

  void emitProgress(const std::string& id, int percent);

 private:
  EventSink& sink_;
  VideoLimits limits_;
  H264EncoderChoice encoder_;
  ProcCancels procCancels;
};

// Registers a task's token under its id for the lifetime of the guard; on
// every way out the token is cancelled (ending anything still running) and
// the entry removed.
class ProcCancelGuard {
 public:
  ProcCancelGuard(VideoEngine& engine, std::string id)
      : engine_(engine), id_(std::move(id)), ctx_(Context::withCancel(Context::background())) {
    Context c = ctx_;
    ticket_ = engine_.registerProcCancel(id_, [c] { c.cancel(); });
  }
  ~ProcCancelGuard() {
    ctx_.cancel();
    engine_.unregisterProcCancel(id_, ticket_);
  }
  ProcCancelGuard(const ProcCancelGuard&) = delete;
  ProcCancelGuard& operator=(const ProcCancelGuard&) = delete;
  const Context& ctx() const { return ctx_; }

 private:
  VideoEngine& engine_;
  std::string id_;
  Context ctx_;
  uint64_t ticket_ = 0;
};

// "已取消", the text the pages recognise.
Error errProcessCancelled();

}  // namespace velmora::core
