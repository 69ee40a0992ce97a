// Download and CancelDownloadByID: validation, the registry of running
// tasks, classification and logging of failures.
#include <algorithm>
#include <exception>
#include <filesystem>

#include "core/download/engine_internal.hpp"
#include "core/download/naming.hpp"
#include "core/errors/structured.hpp"
#include "core/logging/log.hpp"
#include "core/logging/log_excerpt.hpp"

namespace velmora::core {

namespace fs = std::filesystem;

Result<std::string> DownloadEngine::Download(const DownloadRequest& req) {
  try {
    return downloadGuarded(req);
  } catch (const std::exception& e) {
    return fail(dlNewError(DlKind::Unknown, "下载异常: {}", e.what()));
  } catch (...) {
    return fail(dlNewError(DlKind::Unknown, "下载异常: {}", "unknown fault"));
  }
}

Result<std::string> DownloadEngine::downloadGuarded(const DownloadRequest& req) {
  const std::string& taskID = req.taskID;
  const std::string& url = req.url;
  const std::string& saveDir = req.saveDir;
  if (taskID.empty()) return fail(dlNewError(DlKind::Unknown, "缺少 TaskID"));
  if (saveDir.empty() || req.filename.empty())
    return fail(dlNewError(DlKind::Unknown, "保存路径或文件名为空"));
  {
    // A relative folder would resolve against wherever the process happens to run, which the
    // user never chose ("../../" landed in "/"), so it is refused like a missing one.
    std::error_code ec;
    if (!fs::path(saveDir).is_absolute() || !fs::is_directory(saveDir, ec))
      return fail(dlNewError(DlKind::Fs, "保存路径不存在或不是目录: {}", saveDir));
  }
  auto cleaned = dlSanitizeFilename(req.filename);
  if (!cleaned) return fail(cleaned.error());

  // Independent of the local request that carries the call.
  Context task = Context::withCancel(Context::background());
  {
    std::lock_guard lk(tasksMu_);
    if (dlTasks_.count(taskID)) {
      task.cancel();
      return fail(dlNewError(DlKind::Unknown, "taskID 重复: {}", taskID));
    }
    dlTasks_.emplace(taskID, task);
  }
  // Every exit from here on cancels the token and frees the identifier,
  // a fault included.
  struct Unregister {
    DownloadEngine* self;
    const std::string& id;
    Context task;
    ~Unregister() {
      task.cancel();
      std::lock_guard lk(self->tasksMu_);
      self->dlTasks_.erase(id);
    }
  } unregister{this, taskID, task};

  if (task.cancelled()) return fail(dlNewError(DlKind::Cancelled, "下载已取消"));

  const std::string target = (fs::path(saveDir) / *cleaned).string();
  auto result = dlAttempt(DlSteps{sink_, timing_}, task, url, target, taskID, req.headers,
                          static_cast<int>(std::clamp<int64_t>(req.chunks, -1, 1000)));
  if (result) return result;

  Error classified = dlClassifyError(task, result.error());
  if (classified.message().rfind("CANCELLED|", 0) != 0) {
    Logf("下载失败 任务={} 错误={} url={} 目录={} 文件={}", logExcerpt(taskID), classified,
         logExcerpt(url), logExcerpt(saveDir), logExcerpt(*cleaned));
  }
  return fail(classified);
}

void DownloadEngine::CancelDownloadByID(const std::string& taskID) {
  try {
    std::optional<Context> found;
    {
      std::lock_guard lk(tasksMu_);
      if (auto it = dlTasks_.find(taskID); it != dlTasks_.end()) found = it->second;
    }
    if (found) found->cancel();
  } catch (...) {
    // Cancelling never fails its caller.
  }
}

bool DownloadEngine::isRunning(const std::string& taskID) const {
  std::lock_guard lk(tasksMu_);
  return dlTasks_.count(taskID) > 0;
}

}  // namespace velmora::core
