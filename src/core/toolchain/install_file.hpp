#pragma once
// Fetching and verifying one toolchain archive through its sources, in two
// passes, resuming from what the staged archive already holds.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/context/context.hpp"
#include "core/errors/error.hpp"
#include "core/toolchain/runtime_config.hpp"
#include "core/toolchain/runtime_fetch.hpp"

namespace velmora::core {

// One attempt as the installer's observers see it.
struct RuntimeAttempt {
  std::string source;  // the address without its query
  int pass = 1;
  std::optional<Error> error;  // set once the attempt failed
  std::string label;           // the failure's retry label, or "校验失败"
};

struct InstallFileHooks {
  std::function<std::chrono::system_clock::time_point()> now = [] {
    return std::chrono::system_clock::now();
  };
  std::function<void(const RuntimeAttempt&)> onAttemptStart;
  std::function<void(const RuntimeAttempt&)> onAttemptFailed;
  // The download ended; its archive is being checked.
  std::function<void()> onVerify;
};

// The archive of name at gz, verified against sha256. A fatal failure is
// returned as it is; otherwise the last attempt's error behind
// "组件下载失败: ".
Status installRuntimeFile(const RuntimeHttp& http, const Context& token, std::string_view name,
                          const std::filesystem::path& gz, const RuntimeProgress& progress,
                          const VideoRuntimeFile& file, std::string_view apiBase,
                          const InstallFileHooks& hooks = {});

}  // namespace velmora::core
