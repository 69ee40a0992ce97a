#pragma once
// The retry rules of one chunk, in one place: what each attempt's outcome
// leads to and how long to wait before the next attempt.
#include <chrono>

namespace velmora::core {

inline constexpr int kDlChunkAttempts = 4;  // attempts 0 to 3
inline constexpr std::chrono::milliseconds kDlChunkAttemptLimit = std::chrono::minutes(10);

// Attempt k (k ≥ 1) waits k seconds first.
std::chrono::milliseconds dlChunkRetryDelay(int attempt);

enum class ChunkOutcome {
  Complete,          // 206 and the copy ended cleanly
  TransportFailure,  // no usable response
  CopyFailure,       // 206 but the copy stopped with an error
  WholeBody,         // 200: the server ignored the range
  RangeRefused,      // 401, 403 or 416
  OtherStatus,
};

ChunkOutcome dlChunkOutcomeForStatus(int status);

enum class ChunkAction {
  Finish,             // the chunk is done
  Retry,              // try again (after the wait)
  FailRetried,        // give up: "分片 a-b 下载失败（已重试3次）: <cause>"
  FailAsIs,           // give up with the copy error unchanged
  FailRangeRejected,  // give up at once: the server does not honour ranges
  FailHttpStatus,     // give up: HTTP|status|分片 a-b 下载失败
};

// causeKeepsItsForm: the copy error is structured or a cancellation, which
// leaves the chunk unchanged after the last attempt.
ChunkAction dlChunkDecide(int attempt, ChunkOutcome outcome, bool causeKeepsItsForm);

}  // namespace velmora::core
