/*
 * Downloads one archive and checks its digest, trying source after source until one verifies, a
 * fatal error occurs or the passes run out. SourcePasses picks each attempt, and the outcome
 * recorded here steers its next choice. Hooks and log lines follow every attempt.
 */
#include "core/toolchain/install_file.hpp"

#include <optional>
#include <vector>

#include "core/errors/structured.hpp"
#include "core/logging/log.hpp"
#include "core/toolchain/install_plan.hpp"
#include "core/toolchain/runtime_archive.hpp"
#include "core/toolchain/runtime_url.hpp"
#include "core/util/duration_text.hpp"
#include "platform/files.hpp"

namespace velmora::core {

namespace {

// Translates a download error into the planner's terms. Verified and Mismatch have no counterpart
// here, since they are decided only after the download.
AttemptEnd endOf(DlErrKind kind) {
  switch (kind) {
    case DlErrKind::SourceFatal:
      return AttemptEnd::SourceFatal;
    case DlErrKind::Fatal:
      return AttemptEnd::Fatal;
    case DlErrKind::Retryable:
      break;
  }
  return AttemptEnd::Retryable;
}

std::string elapsedText(std::chrono::steady_clock::time_point start) {
  return formatElapsed(std::chrono::steady_clock::now() - start);
}

}  // namespace

Status installRuntimeFile(const RuntimeHttp& http, const Context& token, std::string_view name,
                          const std::filesystem::path& gz, const RuntimeProgress& progress,
                          const VideoRuntimeFile& file, std::string_view apiBase,
                          const InstallFileHooks& hooks) {
  std::vector<std::string> sources = runtimeSources(file, apiBase);
  if (sources.empty()) return fail(Error::make("组件下载地址未配置"));

  // Indexes from passes refer to this sources vector, so it must not change during the loop.
  SourcePasses passes(sources.size());
  std::optional<Error> last;
  while (auto attempt = passes.next()) {
    const std::string& source = sources[attempt->source];
    // Only the second pass alters the address. hooks.now is called without a check, unlike the
    // other hooks, so a caller that replaces it must supply a callable.
    std::string url = attempt->pass == 1 ? source : addCacheBust(source, hooks.now());
    // Observers and log lines get the address without its query; the request itself uses url.
    RuntimeAttempt seen{withoutQuery(source), attempt->pass, std::nullopt, {}};
    auto start = std::chrono::steady_clock::now();
    Logf("文件 {} 第 {}/{} 轮 源 {} 开始下载", name, attempt->pass, SourcePasses::kPasses,
         seen.source);
    if (hooks.onAttemptStart) hooks.onAttemptStart(seen);

    if (auto st = downloadRuntimeOnce(http, token, url, gz, progress); !st) {
      DlErrKind kind = dlErrorKind(st.error());
      Logf("文件 {} 源 {} 第 {} 轮下载失败（{}，耗时 {}）: {}", name, seen.source, attempt->pass,
           dlErrKindLabel(kind), elapsedText(start), st.error());
      seen.error = st.error();
      seen.label = std::string(dlErrKindLabel(kind));
      if (hooks.onAttemptFailed) hooks.onAttemptFailed(seen);
      // A fatal error leaves at once, without the wrapping at the end and without trying another
      // source.
      if (kind == DlErrKind::Fatal) return st;
      // Recorded before the loop asks for another attempt, so that a source-fatal answer takes
      // this source out of the coming pass. The archive is not removed here, which lets the next
      // attempt resume from it.
      passes.record(endOf(kind));
      last = st.error();
      continue;
    }
    if (hooks.onVerify) hooks.onVerify();
    auto verified = verifyRuntimeFile(gz, file.SHA256);
    if (verified) {
      Logf("文件 {} 源 {} 第 {} 轮下载完成，耗时 {}", name, seen.source, attempt->pass,
           elapsedText(start));
      passes.record(AttemptEnd::Verified);
      return {};
    }
    // Every verification failure takes this path, an archive that cannot be read as well as a
    // digest that differs.
    last = wrapf(verified.error(), "组件校验失败: {}", verified.error());
    Logf("文件 {} 源 {} 第 {} 轮校验失败: {}", name, seen.source, attempt->pass, verified.error());
    (void)platform::removeFile(gz);  // the next attempt starts from the first byte
    seen.error = *last;
    seen.label = "校验失败";
    if (hooks.onAttemptFailed) hooks.onAttemptFailed(seen);
    passes.record(AttemptEnd::Mismatch);
  }
  // last is set by now: sources is not empty, so at least one attempt ran, and each path that
  // continues the loop stores its error.
  return fail(wrapf(*last, "组件下载失败: {}", *last));
}

}  // namespace velmora::core
