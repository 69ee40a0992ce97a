#pragma once
// Pure planning for one download: how many connections, which byte ranges,
// and when progress is worth reporting.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora::core {

// Files of this size or less always travel over one connection.
inline constexpr int64_t kDlChunkThreshold = 5'242'880;
inline constexpr int kDlDefaultChunks = 4;
inline constexpr int kDlMaxChunks = 10;

struct ChunkRange {
  int64_t first = 0;
  int64_t last = 0;  // inclusive
  int64_t length() const { return last - first + 1; }
  bool operator==(const ChunkRange&) const = default;
};

// 0 or less → the default of 4, more than 10 → 10.
int dlNormaliseChunkCount(int64_t requested);

enum class DlStrategy { Single, Chunked };

// Chunked only when ranges are accepted, the size is known and above the
// threshold, and more than one connection is wanted (count already normalised).
DlStrategy dlChooseStrategy(bool acceptsRanges, int64_t size, int chunkCount);

// n consecutive ranges of size/n bytes; the last one takes the remainder.
std::vector<ChunkRange> dlPlanRanges(int64_t size, int n);

// Whole percent of expected, truncated, capped at 100; 0 for unknown sizes.
int dlProgressPercent(int64_t written, int64_t expected);

// Remembers the last percent reported so that only changes are emitted.
class PercentGate {
 public:
  // The percent to report, or -1 when it equals the last one reported.
  int next(int percent) {
    if (percent == last_) return -1;
    last_ = percent;
    return percent;
  }

 private:
  int last_ = -1;
};

}  // namespace velmora::core
