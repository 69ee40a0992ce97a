#pragma once
// The steps of one download task: the probe, the choice between one
// connection and several with the fallbacks between them, the transfers and
// the commit. Only core/download uses them; tests reach them here to drive
// one step against a real peer.
#include <cstdint>
#include <string>

#include "core/context/context.hpp"
#include "core/download/engine.hpp"
#include "core/download/request_plan.hpp"
#include "core/download/temp_file.hpp"
#include "core/errors/error.hpp"
#include "core/events/event_sink.hpp"

namespace velmora::core {

// What the steps of one task share with the engine that runs them.
struct DlSteps {
  EventSink& sink;
  const DlTiming& timing;
};

struct DlProbe {
  int64_t size = -1;  // -1 when unknown
  bool acceptsRanges = false;
};

// HEAD with the task's headers: size and range support, or HTTP|status|探测下载失败.
Result<DlProbe> dlProbeSupport(const Context& task, const std::string& url,
                               const DlTaskHeaders& headers, const DlTiming& timing = {});

Result<std::string> dlAttempt(const DlSteps& steps, const Context& task, const std::string& url,
                              const std::string& target, const std::string& taskID,
                              const DlTaskHeaders& headers, int chunks);
Result<std::string> dlSingle(const DlSteps& steps, const Context& task, const std::string& url,
                             const std::string& target, const std::string& taskID,
                             int64_t knownSize, const DlTaskHeaders& headers);
Result<std::string> dlChunked(const DlSteps& steps, const Context& task, const std::string& url,
                              const std::string& target, const std::string& taskID, int64_t size,
                              const DlTaskHeaders& headers, int n);

struct DlChunkShared;
enum class DlSegEnd {
  Done,     // its bytes arrived, or another connection took them over
  Yielded,  // refused under a connection cap: its bytes are left to the others
};
// Fetches segment seg of the shared board, with its own retries.
Result<DlSegEnd> dlChunk(const DlSteps& steps, const Context& task, const std::string& url,
                         const std::string& tmpPath, size_t seg, DlChunkShared& shared,
                         const DlTaskHeaders& headers);

// Moves the finished temporary file to its final name and reports 100 %.
Result<std::string> dlFinishCommit(const DlSteps& steps, DlTempGuard& temp,
                                   const std::string& target, const std::string& taskID,
                                   int64_t bytes, int64_t total);
// bytes: received so far; total: expected, -1 when unknown.
void dlEmitProgress(const DlSteps& steps, const std::string& taskID, int percent, int64_t bytes,
                    int64_t total);

}  // namespace velmora::core
