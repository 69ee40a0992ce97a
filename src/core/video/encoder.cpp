/*
 * Tries the hardware encoder names in list order with a tiny FFmpeg run and settles on the first
 * that passes, else on the software encoder. The first get() starts detect() on a worker thread;
 * started_, done_ and the chosen name are shared under mu_.
 */
#include "core/video/encoder.hpp"

#include "core/video/probe.hpp"
#include "platform/process_runner.hpp"

namespace velmora::core {

bool tryH264Encoder(const std::string& ffmpegPath, const std::string& encoder,
                    std::chrono::milliseconds timeout) {
  platform::ProcessOptions o;
  o.executable = ffmpegPath;
  o.args = {
      "-hide_banner", "-loglevel", "error", "-f",   "lavfi", "-i", "color=c=black:s=64x64:d=0.1",
      "-c:v",         encoder,     "-f",    "null", "-"};
  o.stdoutSink = platform::OutputSink::capture(0);
  o.stderrSink = platform::OutputSink::capture(0);
  o.timeout = timeout;
  o.killGrace = std::chrono::milliseconds(200);
  auto run = platform::runProcess(o);
  // A run that fails to start, times out or exits non-zero merely rules this candidate out.
  return run && !run->timedOut && run->exitCode == 0;
}

H264EncoderChoice::~H264EncoderChoice() {
  // Destroying a std::thread that is still joinable would terminate the process.
  if (worker_.joinable()) worker_.join();
}

void H264EncoderChoice::detect() {
  std::string chosen{kSoftwareEncoder};
  if (auto ffmpeg = toolchainProgram("ffmpeg")) {
    for (auto candidate : kHardwareEncoders) {
      if (tryH264Encoder(*ffmpeg, std::string(candidate), testTimeout_)) {
        chosen = candidate;
        break;
      }
    }
  }
  // The slow tests ran without the lock, so waiting callers could still notice their own
  // cancellation.
  std::lock_guard lock(mu_);
  h264Encoder_ = std::move(chosen);
  done_ = true;
  cv_.notify_all();
}

Result<std::string> H264EncoderChoice::get(const Context& ctx) {
  std::unique_lock lock(mu_);
  if (!started_) {
    started_ = true;
    worker_ = std::thread([this] { detect(); });
  }
  // Deadlines are not signalled, so the wait looks at the token now and then.
  while (!done_) {
    if (ctx.done()) return fail(ctx.err().value_or(errCancelled()));
    cv_.wait_for(lock, std::chrono::milliseconds(50));
  }
  return h264Encoder_;
}

std::string H264EncoderChoice::detectH264Encoder() {
  return *get(Context::background());
}

}  // namespace velmora::core
