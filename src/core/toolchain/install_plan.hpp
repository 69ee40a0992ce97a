#pragma once
// The installer's decisions, apart from any I/O: which files to fetch, the
// progress figure, and the order in which sources and passes are tried.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors/error.hpp"
#include "core/toolchain/runtime_config.hpp"

namespace velmora::core {

// "组件配置缺少 <name> 的下载信息" for the first toolchain file (in order)
// without an entry, without any source, or with a blank digest.
std::optional<Error> checkRuntimeEntries(const VideoRuntimeConfig& config);

// The toolchain files, in order, that finished does not report as done.
std::vector<std::string_view> pendingRuntimeFiles(
    const std::function<bool(std::string_view name)>& finished);

// (index + held/total) / count × 100, with held/total taken as 0 while the
// total is unknown.
double runtimeProgressPercent(size_t index, size_t count, uint64_t held, uint64_t total);

// The main source, then the mirror, each resolved on the API base; empty
// ones left out.
std::vector<std::string> runtimeSources(const VideoRuntimeFile& file, std::string_view apiBase);

// How one download attempt of a file ended.
enum class AttemptEnd { Verified, Mismatch, Retryable, SourceFatal, Fatal };

struct SourceAttempt {
  size_t source = 0;  // index into the sources
  int pass = 1;       // 1 or 2; pass 2 asks past caches
  bool operator==(const SourceAttempt&) const = default;
};

// Two passes over the sources. A source that gave a source-fatal answer is
// not asked again; a pass that had no source left to ask ends the passes; a
// verified download or a fatal failure ends everything.
class SourcePasses {
 public:
  static constexpr int kPasses = 2;

  explicit SourcePasses(size_t sourceCount) : dead_(sourceCount, false) {}

  // The attempt to make now, or none when the passes are over.
  std::optional<SourceAttempt> next();
  // How the attempt that next() gave ended.
  void record(AttemptEnd end);

 private:
  std::vector<bool> dead_;
  int pass_ = 1;
  size_t pos_ = 0;
  bool askedInPass_ = false;
  bool over_ = false;
  std::optional<size_t> current_;
};

}  // namespace velmora::core
