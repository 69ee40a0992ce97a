#pragma once
// Whether a toolchain folder's executables actually run: each is started
// with "-version" and must exit with status 0 within its limit.
#include <chrono>
#include <filesystem>

#include "core/context/context.hpp"
#include "core/errors/error.hpp"

namespace velmora::core {

// "<name> 自检失败: <cause>" for the first file that cannot start, exits
// with another status or is killed at limit; later files are not run.
Status videoRuntimeSelfTest(const std::filesystem::path& folder, std::chrono::milliseconds limit);

struct SelfTestRetry {
  int attempts = 3;
  std::chrono::milliseconds limit{30'000};  // per executable
  std::chrono::milliseconds pause{1'000};   // after every failure, the last one too
};

// Up to retry.attempts self-tests; each failure is logged "自检第 k/n 次失败".
// The pauses go through ctx, so ending it cuts them short.
Status videoRuntimeSelfTestRetry(const std::filesystem::path& folder, const SelfTestRetry& retry,
                                 const Context& ctx = Context::background());

}  // namespace velmora::core
