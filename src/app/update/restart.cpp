/*
 * Launches the replaced executable and waits on its ready pipe for one of three outcomes. Ready
 * drops the backup and succeeds; a failed launch, an early exit or a timeout goes through
 * withRestore, which puts the old build back and composes the error. The executable must already
 * have been replaced, with its backup in place.
 */
#include "app/update/restart.hpp"

#include "app/update/updater.hpp"
#include "core/logging/log.hpp"
#include "core/util/duration_text.hpp"
#include "platform/ready_launch.hpp"

namespace velmora::app::update {

namespace {

// The failure text, with the restore's own failure when there is one.
core::Error withRestore(FileLayer& fs, const std::filesystem::path& exe, std::string text,
                        std::optional<core::Error> cause = std::nullopt) {
  if (auto st = restoreExecutable(fs, exe); !st) {
    text +=
        fmt::format("，恢复原版本失败: {}（原版本保存在 {}）", st.error(), oldFileOf(exe).string());
  }
  return cause ? core::Error::wrap(text, *cause) : core::Error::make(text);
}

}  // namespace

core::Status startSuccessor(FileLayer& fs, const std::filesystem::path& exe,
                            std::chrono::milliseconds readyLimit) {
  auto child = platform::startWithReadyPipe(exe, {}, kReadyPipeVariable);
  if (!child) {
    core::Logf("自更新失败：启动新版本异常 {}", child.error());
    return core::fail(
        withRestore(fs, exe, fmt::format("启动新版本失败: {}", child.error()), child.error()));
  }
  switch (child->waitReady(readyLimit)) {
    case platform::ReadyOutcome::Ready:
      // The new build is already serving, so a backup that cannot be removed is logged and does
      // not turn success into failure.
      if (auto st = dropBackup(fs, exe); !st) core::Logf("删除旧版本失败：{}", st.error());
      return {};
    case platform::ReadyOutcome::Ended: {
      auto e = withRestore(
          fs, exe, fmt::format("新版本启动失败（退出状态 {}），已恢复原版本", child->exitStatus()));
      core::Logf("自更新失败：{}", e);
      return core::fail(e);
    }
    case platform::ReadyOutcome::TimedOut:
      break;
  }
  // The child is still running here, so it is stopped before the old build returns under the name.
  child->kill();
  auto e = withRestore(
      fs, exe, fmt::format("新版本 {} 内未就绪，已恢复原版本", core::formatDuration(readyLimit)));
  core::Logf("自更新失败：{}", e);
  return core::fail(e);
}

}  // namespace velmora::app::update
