/*
 * Turns an attempt's number and result into the next action through pure functions that hold no
 * state. The caller maps a received status to an outcome, or picks a failure outcome itself, and
 * passes it to dlChunkDecide; after a Retry it asks for the delay before the next attempt.
 */
#include "core/download/chunk_policy.hpp"

namespace velmora::core {

std::chrono::milliseconds dlChunkRetryDelay(int attempt) {
  return attempt <= 0 ? std::chrono::milliseconds(0) : std::chrono::seconds(attempt);
}

ChunkOutcome dlChunkOutcomeForStatus(int status) {
  switch (status) {
    case 206:
      return ChunkOutcome::Complete;
    case 200:
      return ChunkOutcome::WholeBody;
    case 401:
    case 403:
    case 416:
      return ChunkOutcome::RangeRefused;
    default:
      return ChunkOutcome::OtherStatus;
  }
}

ChunkAction dlChunkDecide(int attempt, ChunkOutcome outcome, bool causeKeepsItsForm) {
  const bool last = attempt >= kDlChunkAttempts - 1;
  switch (outcome) {
    case ChunkOutcome::Complete:
      return ChunkAction::Finish;
    case ChunkOutcome::WholeBody:
    case ChunkOutcome::RangeRefused:
      // The attempt number plays no part here: a 403 on attempt 0 already ends the chunk.
      return ChunkAction::FailRangeRejected;
    case ChunkOutcome::TransportFailure:
      return last ? ChunkAction::FailRetried : ChunkAction::Retry;
    case ChunkOutcome::CopyFailure:
      if (!last) return ChunkAction::Retry;
      return causeKeepsItsForm ? ChunkAction::FailAsIs : ChunkAction::FailRetried;
    case ChunkOutcome::OtherStatus:
      return last ? ChunkAction::FailHttpStatus : ChunkAction::Retry;
  }
  return ChunkAction::FailRetried;
}

}  // namespace velmora::core
