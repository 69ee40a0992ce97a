// One segment of a chunked transfer, with its own retries. Bytes written
// by an attempt stay counted, so the next attempt resumes after them. The
// segment's end may move down while it runs (another connection took the
// rest): the copy stops there, and a segment taken over entirely ends
// without error.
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

// Ends a request whose remaining bytes belong to another connection now.
const Error& errSegmentEnd() {
  static const Error e = Error::make("segment end reached");
  return e;
}

}  // namespace

Result<DlSegEnd> dlChunk(const DlSteps& steps, const Context& task, const std::string& url,
                         const std::string& tmpPath, size_t seg, DlChunkShared& shared,
                         const DlTaskHeaders& headers) {
  const Context lease = shared.leaseOf(seg);
  bool refused = false;  // the last attempt met a connection cap
  auto takenOver = [&]() -> Result<DlSegEnd> {
    shared.finish(seg, DlSegState::Owned);
    return DlSegEnd::Done;
  };
  for (int attempt = 0; attempt < kDlChunkAttempts; ++attempt) {
    if (task.cancelled()) return fail(*task.err());
    if (shared.stop.cancelled()) return fail(otherChunkFailed());
    if (shared.replaced(seg)) return takenOver();
    if (refused && shared.yieldIfServedElsewhere(seg)) return DlSegEnd::Yielded;
    if (attempt > 0 && steps.timing.retryPause(lease, dlChunkRetryDelay(attempt))) {
      if (task.cancelled()) return fail(*task.err());
      if (shared.replaced(seg)) return takenOver();
      return fail(otherChunkFailed());
    }
    // Another range may have been served during the pause.
    if (refused && shared.yieldIfServedElsewhere(seg)) return DlSegEnd::Yielded;
    const DlSegBounds b = shared.bounds(seg);
    const int64_t from = b.next;
    const int64_t last = b.last;
    if (from > last) return takenOver();

    Context attemptCtx = Context::withTimeout(lease, steps.timing.chunkAttemptLimit);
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
    int64_t position = from;
    // Why the attempt's token ended, as the copy reports it.
    auto endedReason = [&]() -> Error {
      if (task.cancelled()) return *task.err();
      if (shared.stop.cancelled()) return otherChunkFailed();
      if (shared.replaced(seg)) return errSegmentEnd();
      return dlNewError(DlKind::Timeout, "分片 {}-{} 下载超时", from, last);
    };
    auto onResponse = [&](const DlHttpResponse& resp) -> bool {
      if (resp.status != 206) return false;
      shared.served(seg);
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
      // The attempt's token ends with the task, the stop signal, a take-over or the time limit.
      if (attemptCtx.done()) return fail(endedReason());
      const DlClaim c = shared.claim(seg, size);
      if (c.bytes > 0) {
        if (c.offset != position)  // claims of one segment are consecutive; anything else is a bug
          return fail(dlNewError(DlKind::Io, "写入临时文件失败: {}", "offset out of order"));
        if (auto st = file.write(data, c.bytes); !st)
          return fail(dlNewError(DlKind::Io, "写入临时文件失败: {}", st.error()));
        position += static_cast<int64_t>(c.bytes);
        if (steps.timing.onChunkWrite) steps.timing.onChunkWrite(c.offset, c.bytes);
        shared.written.fetch_add(static_cast<int64_t>(c.bytes), std::memory_order_relaxed);
      }
      // The rest of this body belongs to another connection (or to nobody).
      if (c.bytes < size || (c.endReached && c.last < last)) return fail(errSegmentEnd());
      return {};
    };

    shared.requestSent(seg);
    auto resp = dlHTTPDo(attemptCtx, req, onResponse, onBody);
    (void)file.close();
    if (fileErr) return fail(*fileErr);

    if (!resp && resp.error().is(errSegmentEnd())) {
      if (task.cancelled()) return fail(*task.err());
      if (shared.stop.cancelled()) return fail(otherChunkFailed());
      return takenOver();
    }
    if (shared.replaced(seg) && !task.cancelled() && !shared.stop.cancelled()) return takenOver();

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
    refused = resp && dlIsRefusal(resp->status);
    if (refused && attempt < kDlChunkAttempts - 1 && shared.yieldIfServedElsewhere(seg))
      return DlSegEnd::Yielded;

    const bool keepsForm = cause && (dlIsStructuredError(*cause) || cause->is(errCancelled()));
    switch (dlChunkDecide(attempt, outcome, keepsForm)) {
      case ChunkAction::Finish: {
        // A body that ended before the segment's end leaves those bytes
        // missing; the total check reports them.
        const DlSegBounds after = shared.bounds(seg);
        shared.finish(seg, after.next > after.last ? DlSegState::Owned : DlSegState::Closed);
        return DlSegEnd::Done;
      }
      case ChunkAction::Retry:
        continue;
      case ChunkAction::FailAsIs:
        return fail(*cause);
      case ChunkAction::FailRetried:
        return fail(wrapf(*cause, "分片 {}-{} 下载失败（已重试{}次）: {}", b.first, last,
                          kDlChunkAttempts - 1, *cause));
      case ChunkAction::FailRangeRejected:
        if (resp->status == 200) {
          const bool none = shared.bounds(seg).next == b.first;
          return fail(none ? wrapf(errRangeRejected(), "{}（首轮请求服务器返回完整内容）",
                                   errRangeRejected())
                           : wrapf(errRangeRejected(), "{}（重试时服务器返回完整内容）",
                                   errRangeRejected()));
        }
        return fail(wrapf(errRangeRejected(), "{}，状态码: {}", errRangeRejected(), resp->status));
      case ChunkAction::FailHttpStatus:
        return fail(dlNewHTTPError(resp->status, "分片 {}-{} 下载失败", b.first, last));
    }
  }
  return DlSegEnd::Done;
}

}  // namespace velmora::core
