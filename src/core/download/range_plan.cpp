/*
 * Does the arithmetic that splits a download into byte ranges and turns byte counts into
 * percentages.
 */
#include "core/download/range_plan.hpp"

namespace velmora::core {

int dlNormaliseChunkCount(int64_t requested) {
  if (requested <= 0) return kDlDefaultChunks;
  if (requested > kDlMaxChunks) return kDlMaxChunks;
  return static_cast<int>(requested);
}

DlStrategy dlChooseStrategy(bool acceptsRanges, int64_t size, int chunkCount) {
  if (!acceptsRanges || size <= kDlChunkThreshold || chunkCount <= 1) return DlStrategy::Single;
  return DlStrategy::Chunked;
}

std::vector<ChunkRange> dlPlanRanges(int64_t size, int n) {
  std::vector<ChunkRange> out;
  if (n < 1 || size < 1) return out;
  const int64_t part = size / n;
  out.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    // For size 10 and n = 4, part is 2 and the ranges are 0-1, 2-3, 4-5 and 6-9. With size below
    // n, part is 0 and all but the last are empty.
    ChunkRange r{i * part, (i + 1) * part - 1};
    if (i == n - 1) r.last = size - 1;
    out.push_back(r);
  }
  return out;
}

int dlProgressPercent(int64_t written, int64_t expected) {
  if (expected <= 0) return 0;
  double pct = static_cast<double>(written) / static_cast<double>(expected) * 100.0;
  // Capping before the cast keeps an oversized value from overflowing int.
  if (pct >= 100.0) return 100;
  if (pct < 0) return 0;
  return static_cast<int>(pct);
}

}  // namespace velmora::core
