// Several connections: one preallocated temporary file, one worker per byte
// range writing at its own offset, a progress reporter, and the choice of
// the error that ends the transfer. A worker whose range is done takes over
// bytes of the others (see steal_policy.hpp) until nothing is worth taking.
#include <atomic>
#include <exception>
#include <filesystem>
#include <thread>
#include <vector>

#include "core/download/chunk_shared.hpp"
#include "core/download/engine_internal.hpp"
#include "core/download/range_plan.hpp"
#include "core/download/temp_file.hpp"
#include "core/errors/structured.hpp"
#include "core/util/uuid.hpp"
#include "platform/files.hpp"

namespace velmora::core {

namespace fs = std::filesystem;

const Error& errRangeRejected() {
  static const Error e = Error::make("服务器拒绝 Range 分片下载");
  return e;
}

bool dlChunkErrorWins(const Error& e) {
  return dlIsStructuredError(e) || e.is(errCancelled()) || e.is(errDeadlineExceeded());
}

std::optional<Error> dlChooseChunkError(const std::vector<Error>& inArrivalOrder) {
  for (const auto& e : inArrivalOrder)
    if (dlChunkErrorWins(e)) return e;
  if (inArrivalOrder.empty()) return std::nullopt;
  return inArrivalOrder.front();
}

Result<std::string> dlChunked(const DlSteps& steps, const Context& task, const std::string& url,
                              const std::string& target, const std::string& taskID, int64_t size,
                              const DlTaskHeaders& headers, int n) {
  const std::vector<ChunkRange> ranges = dlPlanRanges(size, n);
  auto id = newUUIDv6();
  if (!id) return fail(dlNewError(DlKind::Io, "生成临时文件名失败: {}", id.error()));
  DlTempName temp;
  temp.id = *id;
  temp.dir = fs::path(target).parent_path().string();
  temp.path = (fs::path(temp.dir) / temp.id).string();

  {
    auto file = platform::File::open(temp.path, platform::File::Mode::CreateTruncate, 0644);
    if (!file) return fail(dlNewError(DlKind::Io, "创建临时文件失败: {}", file.error()));
    if (auto st = file->setLength(size); !st) {
      file->close();
      (void)platform::removeFile(temp.path);
      return fail(dlNewError(DlKind::Io, "预分配文件失败: {}", st.error()));
    }
    file->close();  // every worker opens its own handle
  }
  dlAdoptTemp(temp);
  DlTempGuard guard(temp);

  DlChunkShared shared(task, ranges, steps.timing.steal);
  std::vector<std::thread> workers;
  workers.reserve(ranges.size());
  std::thread reporter;
  // Threads already started are always joined, even when starting another fails.
  class JoinAll {
   public:
    JoinAll(DlChunkShared& shared, std::vector<std::thread>& workers, std::thread& reporter)
        : shared_(shared), workers_(workers), reporter_(reporter) {}
    JoinAll(const JoinAll&) = delete;
    JoinAll& operator=(const JoinAll&) = delete;
    ~JoinAll() { finish(); }
    // All workers, then the stop signal, then the reporter.
    void finish() {
      if (std::uncaught_exceptions() > 0) shared_.fireStop();
      for (auto& w : workers_)
        if (w.joinable()) w.join();
      shared_.fireStop();
      if (reporter_.joinable()) reporter_.join();
    }

   private:
    DlChunkShared& shared_;
    std::vector<std::thread>& workers_;
    std::thread& reporter_;
  } joinAll(shared, workers, reporter);

  for (size_t i = 0; i < ranges.size(); ++i) {
    workers.emplace_back([&, i] {
      for (size_t seg = i;;) {
        Result<DlSegEnd> st = DlSegEnd::Done;
        try {
          st = dlChunk(steps, task, url, temp.path, seg, shared, headers);
        } catch (const std::exception& e) {
          const auto b = shared.bounds(seg);
          st = fail(errorf("分片 {}-{} 异常: {}", b.first, b.last, e.what()));
        } catch (...) {
          const auto b = shared.bounds(seg);
          st = fail(errorf("分片 {}-{} 异常", b.first, b.last));
        }
        if (!st) {
          shared.pushError(st.error());
          shared.fireStop();
          break;
        }
        if (*st == DlSegEnd::Yielded) break;
        auto more = shared.takeWork();
        if (!more) break;
        seg = *more;
      }
      shared.workerEnded();
    });
  }

  reporter = std::thread([&] {
    PercentGate gate;
    // Ends when the stop signal fires; a cancelled task fires it too.
    while (!shared.stop.waitFor(steps.timing.progressTick)) {
      shared.observe();
      const int64_t written = shared.written.load(std::memory_order_relaxed);
      int p = dlProgressPercent(written, size);
      try {
        if (int q = gate.next(p); q >= 0) dlEmitProgress(steps, taskID, q, written, size);
      } catch (...) {
        // Progress is best effort; a failing sink must not end the process.
      }
    }
  });

  joinAll.finish();

  if (auto chosen = dlChooseChunkError(shared.errorsInOrder()))
    return fail(*chosen);  // the guard deletes
  const int64_t written = shared.written.load();
  if (written != size)
    return fail(dlNewError(DlKind::Io, "下载不完整: 期望 {} 字节，实收 {} 字节", size, written));
  return dlFinishCommit(steps, guard, target, taskID, written, size);
}

}  // namespace velmora::core
