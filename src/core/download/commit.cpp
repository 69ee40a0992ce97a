/*
 * Renames a finished temporary file in a loop: pick a free name, try the rename, and let
 * dlCommitNextStep sort an error into another round or a final failure. Clock, pause and rename
 * come from the hooks, so the loop can run without real waiting. On success the hidden attribute
 * is cleared and the full path returned.
 */
#include "core/download/commit.hpp"

#include <thread>

#include "core/download/naming.hpp"
#include "core/logging/log.hpp"
#include "core/util/duration_text.hpp"
#include "platform/files.hpp"

namespace velmora::core {

namespace fs = std::filesystem;

CommitStep dlCommitNextStep(const Error& renameError, std::chrono::steady_clock::time_point now,
                            std::chrono::steady_clock::time_point deadline) {
  if (platform::isAlreadyExists(renameError)) return CommitStep::PickNewName;
  if (dlIsNameTooLong(renameError)) return CommitStep::RefuseName;
  if (!isCommitRetryable(renameError)) return CommitStep::GiveUp;
  // Gives up when the next try would start after the deadline. With 30 s of patience, a failure at
  // 29.5 s still waits, one at 29.6 s does not.
  if (now + kDlCommitRetryEvery > deadline) return CommitStep::GiveUpLocked;
  return CommitStep::WaitAndRetry;
}

bool isCommitRetryable(const Error& err) {
  return platform::isLockedFile(err);
}

Result<std::string> commitDownload(const std::string& tmpPath, const std::string& dir,
                                   const std::string& name, const CommitHooks& hooks) {
  if (tmpPath.empty() || dir.empty() || name.empty())
    return fail(Error::make("commitDownload 参数为空"));
  // Set once, so rounds spent on taken names use up the same patience.
  const auto deadline = hooks.now() + kDlCommitPatience;
  for (;;) {
    // The name can be taken between this choice and the rename, so every round chooses again.
    auto chosen = predictFreeName(dir, name);
    if (!chosen) return fail(chosen.error());
    const fs::path target = fs::path(dir) / *chosen;
    Status st =
        hooks.rename ? hooks.rename(tmpPath, target) : platform::renameNoReplace(tmpPath, target);
    if (st) {
      // The rename has already succeeded, so a failure to clear the attribute is only logged and
      // the path is still returned.
      unhideFile(target);
      return target.string();
    }
    switch (dlCommitNextStep(st.error(), hooks.now(), deadline)) {
      case CommitStep::PickNewName:
        continue;
      case CommitStep::RefuseName:
        return fail(dlNameTooLongError(st.error(), target.string()));
      case CommitStep::GiveUp:
        return fail(wrapf(st.error(), "改名失败: {}", st.error()));
      case CommitStep::GiveUpLocked:
        return fail(wrapf(st.error(), "文件被其他程序持续占用（已等待 {}），改名失败: {}",
                          formatDuration(kDlCommitPatience), st.error()));
      case CommitStep::WaitAndRetry:
        if (hooks.sleep)
          hooks.sleep(kDlCommitRetryEvery);
        else
          std::this_thread::sleep_for(kDlCommitRetryEvery);
        continue;
    }
  }
}

void hideFile(const fs::path& path) {
  if (auto st = platform::hideFile(path); !st)
    Logf("[download] 临时文件设置隐藏属性失败: {}", st.error());
}

void unhideFile(const fs::path& path) {
  if (auto st = platform::unhideFile(path); !st)
    Logf("[download] 成品文件清除隐藏属性失败: {}", st.error());
}

}  // namespace velmora::core
