#pragma once
// The video toolchain (FFmpeg and ffprobe): its installation, one at a time
// per machine, and the status and update checks the pages ask for. Every
// operation takes the toolchain folder, so tests run on temporary folders.
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "core/context/context.hpp"
#include "core/errors/error.hpp"
#include "core/events/event_sink.hpp"
#include "core/toolchain/runtime_detail.hpp"
#include "core/toolchain/runtime_fetch.hpp"
#include "core/toolchain/self_test.hpp"

namespace velmora::core {

struct ToolchainOptions {
  RuntimeHttpLimits http;
  // Per executable, for the ready check, the status and the update check.
  std::chrono::milliseconds quickSelfTest{10'000};
  SelfTestRetry stagedSelfTest;
  std::function<std::chrono::system_clock::time_point()> now = [] {
    return std::chrono::system_clock::now();
  };
};

struct RuntimeUpdateCheck {
  bool installed = false;
  bool update = false;
};

class Toolchain {
 public:
  explicit Toolchain(EventSink& sink, ToolchainOptions options = {});
  Toolchain(const Toolchain&) = delete;
  Toolchain& operator=(const Toolchain&) = delete;

  // One whole installation into dir (its staging sibling is dir + ".tmp").
  // dir is the caller's look-up of the folder, reported in its turn.
  Status install(std::string_view configJSON, const Result<std::filesystem::path>& dir);
  // Cancels the running installation's downloads, if one runs.
  void cancelInstall();

  bool ready(const Result<std::filesystem::path>& dir) const;
  RuntimeUpdateCheck updateNeeded(std::string_view configJSON,
                                  const Result<std::filesystem::path>& dir) const;

 private:
  Status installLocked(std::string_view configJSON, const Result<std::filesystem::path>& dir,
                       const Context& token, RuntimeDetail& detail);

  EventSink& sink_;
  const ToolchainOptions options_;
  const RuntimeHttp http_;
  std::mutex installMu_;
  bool installing_ = false;
  std::function<void()> installStop_;
};

}  // namespace velmora::core
