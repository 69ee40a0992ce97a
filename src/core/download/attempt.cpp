// The choice between one connection and several, and the fallbacks to one.
#include "core/download/engine_internal.hpp"
#include "core/download/range_plan.hpp"
#include "core/errors/structured.hpp"
#include "core/logging/log.hpp"
#include "core/logging/log_excerpt.hpp"

namespace velmora::core {

// Probes the address, then downloads over several connections or one, and tries a single
// connection when the probe or the chunked download fails. Cancellation ends the attempt without
// that second try.
Result<std::string> dlAttempt(const DlSteps& steps, const Context& task, const std::string& url,
                              const std::string& target, const std::string& taskID,
                              const DlTaskHeaders& headers, int chunks) {
  auto probe = dlProbeSupport(task, url, headers, steps.timing);
  if (!probe) {
    if (task.cancelled()) return fail(*task.err());
    Logf("[download] HEAD 探测失败，回退单连接下载: {} (url={})", probe.error(), logExcerpt(url));
    // The failed probe gave no size, so 0 is passed in its place.
    auto single = dlSingle(steps, task, url, target, taskID, 0, headers);
    if (single) return single;
    // A structured error is returned as it is, since wrapping it in text would hide its kind from
    // the caller; other errors are joined with the probe's reason.
    if (dlIsStructuredError(single.error())) return fail(single.error());
    return fail(errorf("探测失败（{}），回退单连接下载也失败: {}", probe.error(), single.error()));
  }

  // The normalised count serves both the choice of strategy and the chunked download, so the two
  // agree.
  const int n = dlNormaliseChunkCount(chunks);
  if (dlChooseStrategy(probe->acceptsRanges, probe->size, n) == DlStrategy::Single)
    return dlSingle(steps, task, url, target, taskID, probe->size, headers);

  auto chunked = dlChunked(steps, task, url, target, taskID, probe->size, headers, n);
  if (chunked) return chunked;
  if (task.cancelled()) return fail(chunked.error());
  Logf("[download] 分片下载失败，回退单连接下载: {} (url={})", chunked.error(), logExcerpt(url));
  auto single = dlSingle(steps, task, url, target, taskID, probe->size, headers);
  if (single) return single;
  if (dlIsStructuredError(single.error())) return fail(single.error());
  return fail(
      errorf("分片下载失败（{}），回退单连接下载也失败: {}", chunked.error(), single.error()));
}

}  // namespace velmora::core
