// One byte range of a chunked transfer, with its own retries. Bytes written
// by an attempt stay counted, so the next attempt resumes after them.
#include "core/download/chunk_policy.hpp"
#include "core/download/chunk_shared.hpp"
#include "core/download/engine_internal.hpp"
#include "core/errors/structured.hpp"
#include "platform/files.hpp"

namespace velmora::core {

namespace {

Error otherChunkFailed() {
  return Error::make("其他分片下载失败，任务终止");
}

}  // namespace

Status dlChunk(const DlSteps& steps, const Context& task, const std::string& url,
               const std::string& tmpPath, int64_t first, int64_t last, DlChunkShared& shared,
               const DlTaskHeaders& headers) {
  int64_t done = 0;
  for (int attempt = 0; attempt < kDlChunkAttempts; ++attempt) {
    if (task.cancelled()) return fail(*task.err());
    if (shared.stop.cancelled()) return fail(otherChunkFailed());
    if (attempt > 0 && steps.timing.retryPause(shared.stop, dlChunkRetryDelay(attempt))) {
      if (task.cancelled()) return fail(*task.err());
      return fail(otherChunkFailed());
    }
    const int64_t from = first + done;
    if (from > last) return {};

    Context attemptCtx = Context::withTimeout(shared.stop, steps.timing.chunkAttemptLimit);
    struct Release {
      Context c;
      ~Release() { c.cancel(); }
    } release{attemptCtx};

    DlHttpRequest req;
    req.url = url;
    req.headers = dlRequestHeaders(headers, ChunkRange{from, last});
    req.wholeRequestLimit = steps.timing.wholeRequestLimit;

    platform::File file;
    std::optional<Error> fileErr;
    bool copying = false;
    // Why the attempt's token ended, as the copy reports it.
    auto endedReason = [&]() -> Error {
      if (task.cancelled()) return *task.err();
      if (shared.stop.cancelled()) return otherChunkFailed();
      return dlNewError(DlKind::Timeout, "分片 {}-{} 下载超时", from, last);
    };
    auto onResponse = [&](const DlHttpResponse& resp) -> bool {
      if (resp.status != 206) return false;
      auto f = platform::File::open(tmpPath, platform::File::Mode::OpenExisting, 0644);
      if (!f) {
        fileErr = dlNewError(DlKind::Io, "打开临时文件失败: {}", f.error());
        return false;
      }
      if (auto st = f->seek(from); !st) {
        fileErr = dlNewError(DlKind::Io, "定位临时文件失败: {}", st.error());
        return false;
      }
      file = std::move(*f);
      copying = true;
      return true;
    };
    auto onBody = [&](const char* data, size_t size) -> Status {
      // The attempt's token ends with the task, the stop signal or the time limit.
      if (attemptCtx.done()) return fail(endedReason());
      if (auto st = file.write(data, size); !st)
        return fail(dlNewError(DlKind::Io, "写入临时文件失败: {}", st.error()));
      shared.written.fetch_add(static_cast<int64_t>(size), std::memory_order_relaxed);
      done += static_cast<int64_t>(size);
      return {};
    };

    auto resp = dlHTTPDo(attemptCtx, req, onResponse, onBody);
    (void)file.close();
    if (fileErr) return fail(*fileErr);

    ChunkOutcome outcome;
    std::optional<Error> cause;
    if (!resp) {
      cause = resp.error();
      // The attempt's token ended the request: say why in the copy's terms.
      if (attemptCtx.done() && (cause->is(errCancelled()) || cause->is(errDeadlineExceeded()))) {
        if (task.cancelled() || shared.stop.cancelled()) return fail(endedReason());
        if (copying) cause = endedReason();
      }
      outcome = copying ? ChunkOutcome::CopyFailure : ChunkOutcome::TransportFailure;
    } else {
      outcome = dlChunkOutcomeForStatus(resp->status);
    }

    const bool keepsForm = cause && (dlIsStructuredError(*cause) || cause->is(errCancelled()));
    switch (dlChunkDecide(attempt, outcome, keepsForm)) {
      case ChunkAction::Finish:
        return {};
      case ChunkAction::Retry:
        continue;
      case ChunkAction::FailAsIs:
        return fail(*cause);
      case ChunkAction::FailRetried:
        return fail(wrapf(*cause, "分片 {}-{} 下载失败（已重试{}次）: {}", first, last,
                          kDlChunkAttempts - 1, *cause));
      case ChunkAction::FailRangeRejected:
        if (resp->status == 200) {
          return fail(done == 0 ? wrapf(errRangeRejected(), "{}（首轮请求服务器返回完整内容）",
                                        errRangeRejected())
                                : wrapf(errRangeRejected(), "{}（重试时服务器返回完整内容）",
                                        errRangeRejected()));
        }
        return fail(wrapf(errRangeRejected(), "{}，状态码: {}", errRangeRejected(), resp->status));
      case ChunkAction::FailHttpStatus:
        return fail(dlNewHTTPError(resp->status, "分片 {}-{} 下载失败", first, last));
    }
  }
  return {};
}

}  // namespace velmora::core
