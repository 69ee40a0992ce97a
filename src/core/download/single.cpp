// One connection: the whole body streamed into a temporary file, then the
// commit. Also the commit step and progress events shared with the chunked
// transfer.
#include <filesystem>

#include "core/download/engine_internal.hpp"
#include "core/download/naming.hpp"
#include "core/download/range_plan.hpp"
#include "core/download/temp_file.hpp"
#include "core/download/tmp_registry.hpp"
#include "core/errors/structured.hpp"
#include "core/logging/log.hpp"
#include "core/logging/log_excerpt.hpp"
#include "core/util/uuid.hpp"
#include "platform/files.hpp"

namespace velmora::core {

namespace fs = std::filesystem;

void dlEmitProgress(const DlSteps& steps, const std::string& taskID, int percent, int64_t bytes,
                    int64_t total) {
  nlohmann::ordered_json payload;
  payload["taskID"] = taskID;
  payload["progress"] = percent;
  payload["bytes"] = bytes;
  payload["total"] = total;
  steps.sink.Emit("dl:progress", payload);
}

Result<std::string> dlFinishCommit(const DlSteps& steps, DlTempGuard& temp,
                                   const std::string& target, const std::string& taskID,
                                   int64_t bytes, int64_t total) {
  const DlTempName t = temp.name();
  fs::path p(target);
  auto final =
      commitDownload(t.path, p.parent_path().string(), p.filename().string(), steps.timing.commit);
  if (!final && dlIsNameTooLong(final.error())) {
    // No later commit can place this name in that folder.
    temp.discard();
    return fail(dlNewError(DlKind::Fs, "{}", final.error()));
  }
  // Committed or not, the file is no longer ours to delete: a failed commit
  // leaves it hidden and registered for CommitDownloadOnly.
  temp.release();
  if (!final) return fail(dlNewCommitError(t.path, final.error()));
  tmpRegRemove(t.id);
  dlEmitProgress(steps, taskID, 100, bytes, total);
  return final;
}

Result<std::string> dlSingle(const DlSteps& steps, const Context& task, const std::string& url,
                             const std::string& target, const std::string& taskID,
                             int64_t knownSize, const DlTaskHeaders& headers) {
  DlHttpRequest req;
  req.url = url;
  req.headers = dlRequestHeaders(headers);
  req.wholeRequestLimit = steps.timing.wholeRequestLimit;

  // Set up once the status is known to be 200. The guard outlives the file,
  // so the file is closed before it is deleted.
  DlTempGuard temp;
  platform::File file;
  std::optional<Error> setupErr;
  int64_t expected = -1;
  int64_t total = 0;
  PercentGate gate;

  auto onResponse = [&](const DlHttpResponse& resp) -> bool {
    if (resp.status != 200) return false;
    expected = knownSize >= 1 ? knownSize : resp.contentLength;
    auto id = newUUIDv6();
    if (!id) {
      setupErr = dlNewError(DlKind::Io, "生成临时文件名失败: {}", id.error());
      return false;
    }
    DlTempName t;
    t.id = *id;
    t.dir = fs::path(target).parent_path().string();
    t.path = (fs::path(t.dir) / t.id).string();
    auto f = platform::File::open(t.path, platform::File::Mode::CreateTruncate, 0666);
    if (!f) {
      setupErr = dlNewError(DlKind::Io, "创建文件失败: {}", f.error());
      return false;
    }
    file = std::move(*f);
    dlAdoptTemp(t);
    temp.adopt(std::move(t));
    return true;
  };
  auto onBody = [&](const char* data, size_t size) -> Status {
    if (auto st = file.write(data, size); !st)
      return fail(dlNewError(DlKind::Io, "写入文件失败: {}", st.error()));
    total += static_cast<int64_t>(size);
    if (expected > 0) {
      if (int p = gate.next(dlProgressPercent(total, expected)); p >= 0)
        dlEmitProgress(steps, taskID, p, total, expected);
    }
    return {};
  };

  auto resp = dlHTTPDo(task, req, onResponse, onBody);
  if (setupErr) return fail(*setupErr);
  if (!resp) return fail(resp.error());  // the guard deletes and unregisters
  if (resp->status != 200) {
    Logf("[download] GET 返回非 200: status={} (url={})", resp->status, logExcerpt(url));
    return fail(dlNewHTTPError(resp->status, "下载失败"));
  }
  if (!temp.active()) return fail(dlNewError(DlKind::Io, "创建文件失败: {}", "no response body"));

  if (auto st = file.close(); !st)
    return fail(dlNewError(DlKind::Io, "关闭文件失败: {}", st.error()));
  if (expected >= 1 && expected != total)
    return fail(dlNewError(DlKind::Io, "下载不完整: 期望 {} 字节，实收 {} 字节", expected, total));
  return dlFinishCommit(steps, temp, target, taskID, total, expected);
}

}  // namespace velmora::core
