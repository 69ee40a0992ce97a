/*
 * Starts each toolchain executable in turn and turns a failed start, a timeout, a signal or a
 * non-zero exit into an error. The retrying form repeats the whole round, not just the file that
 * failed.
 */
#include "core/toolchain/self_test.hpp"

#include "core/logging/log.hpp"
#include "core/toolchain/runtime_layout.hpp"
#include "core/util/duration_text.hpp"
#include "platform/process_runner.hpp"

namespace velmora::core {

namespace {

Status runVersion(const std::filesystem::path& exe, std::chrono::milliseconds limit) {
  platform::ProcessOptions opts;
  opts.executable = exe.string();
  opts.args = {"-version"};
  opts.stdoutSink = platform::OutputSink::capture(0);
  opts.stderrSink = platform::OutputSink::capture(0);
  opts.timeout = limit;
  auto outcome = platform::runProcess(opts);
  if (!outcome) return fail(outcome.error());
  // Tested before the signal, because a process killed at its limit may carry one too, and the
  // timeout is the more useful message.
  if (outcome->timedOut || outcome->cancelled)
    return fail(errorf("运行超过 {} 未结束，已终止", formatDuration(limit)));
  if (outcome->signal) return fail(errorf("signal {}", *outcome->signal));
  if (outcome->exitCode && *outcome->exitCode != 0)
    return fail(errorf("exit status {}", *outcome->exitCode));
  return {};
}

}  // namespace

Status videoRuntimeSelfTest(const std::filesystem::path& folder, std::chrono::milliseconds limit) {
  for (std::string_view name : runtimeFiles) {
    if (auto st = runVersion(runtimeExecutable(folder, name), limit); !st)
      return fail(wrapf(st.error(), "{} 自检失败: {}", name, st.error()));
  }
  return {};
}

Status videoRuntimeSelfTestRetry(const std::filesystem::path& folder, const SelfTestRetry& retry,
                                 const Context& ctx) {
  Status last;
  // With the default values, a second executable that hangs after a slow first one can take nearly
  // 60 s per round, so three rounds and their pauses come to about 183 s.
  for (int k = 1; k <= retry.attempts; ++k) {
    last = videoRuntimeSelfTest(folder, retry.limit);
    if (last) return last;
    Logf("自检第 {}/{} 次失败: {}", k, retry.attempts, last.error());
    // A wait that ends early leaves the loop, and the caller gets the last self-test failure, not
    // a cancellation error.
    if (ctx.waitFor(retry.pause)) break;
  }
  return last;
}

}  // namespace velmora::core
