/*
 * Holds the installer's choices as plain computations: config checks, pending files, progress,
 * source list and attempt order. SourcePasses is used in alternation, next() for an attempt and
 * then record() for its outcome, before next() is called again.
 */
#include "core/toolchain/install_plan.hpp"

#include "core/toolchain/runtime_layout.hpp"
#include "core/toolchain/runtime_url.hpp"
#include "core/util/text.hpp"

namespace velmora::core {

std::optional<Error> checkRuntimeEntries(const VideoRuntimeConfig& config) {
  for (std::string_view name : runtimeFiles) {
    auto it = config.Files.find(std::string(name));
    bool usable = it != config.Files.end() &&
                  (!it->second.URL.empty() || !it->second.Mirror.empty()) &&
                  !trimSpace(it->second.SHA256).empty();
    if (!usable) return errorf("组件配置缺少 {} 的下载信息", name);
  }
  return std::nullopt;
}

std::vector<std::string_view> pendingRuntimeFiles(
    const std::function<bool(std::string_view name)>& finished) {
  std::vector<std::string_view> pending;
  for (std::string_view name : runtimeFiles)
    if (!finished(name)) pending.push_back(name);
  return pending;
}

double runtimeProgressPercent(size_t index, size_t count, uint64_t held, uint64_t total) {
  if (count == 0) return 100;
  // With index 1 of 4 files and 50 of 200 bytes held, f is 0.25 and the result is 1.25 / 4 × 100 =
  // 31.25.
  double f = total > 0 ? static_cast<double>(held) / static_cast<double>(total) : 0;
  return (static_cast<double>(index) + f) / static_cast<double>(count) * 100;
}

std::vector<std::string> runtimeSources(const VideoRuntimeFile& file, std::string_view apiBase) {
  std::vector<std::string> sources;
  // Left-out addresses take no slot: with only a mirror, the mirror is index 0.
  for (const std::string* u : {&file.URL, &file.Mirror})
    if (!u->empty()) sources.push_back(resolveRuntimeURL(*u, apiBase));
  return sources;
}

std::optional<SourceAttempt> SourcePasses::next() {
  while (!over_) {
    while (pos_ < dead_.size()) {
      // The position moves on before the attempt is handed out, so the next call continues behind
      // it. With two sources and the first one source-fatal, the attempts are 0 and 1 in pass 1,
      // then only 1 in pass 2.
      size_t i = pos_++;
      if (dead_[i]) continue;
      askedInPass_ = true;
      current_ = i;
      return SourceAttempt{i, pass_};
    }
    if (!askedInPass_ || pass_ == kPasses) {
      over_ = true;
      break;
    }
    ++pass_;
    pos_ = 0;
    askedInPass_ = false;
  }
  // Clearing the current source means a late record() cannot mark one as dead.
  current_.reset();
  return std::nullopt;
}

void SourcePasses::record(AttemptEnd end) {
  switch (end) {
    case AttemptEnd::Verified:
    case AttemptEnd::Fatal:
      over_ = true;
      break;
    case AttemptEnd::SourceFatal:
      if (current_) dead_[*current_] = true;
      break;
    case AttemptEnd::Mismatch:
    // Nothing to store: the source stays available for the second pass.
    case AttemptEnd::Retryable:
      break;
  }
}

}  // namespace velmora::core
