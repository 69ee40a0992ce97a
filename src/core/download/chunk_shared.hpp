#pragma once
// State shared by the workers of one chunked transfer: the written count,
// the stop signal, the errors, and the board of ranges (segments) that
// connections fetch, hand over and take from each other.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "core/context/context.hpp"
#include "core/download/engine_internal.hpp"
#include "core/download/range_plan.hpp"
#include "core/download/steal_policy.hpp"
#include "core/errors/error.hpp"

namespace velmora::core {

// Chunk failures that show the server does not honour ranges wrap this.
const Error& errRangeRejected();

// Structured, cancellation and deadline errors beat the others.
bool dlChunkErrorWins(const Error& e);
// The first winning error in arrival order, else the first error.
std::optional<Error> dlChooseChunkError(const std::vector<Error>& inArrivalOrder);

// One range a connection fetches. Its end only ever moves down (a steal);
// its next byte only ever moves up (a write claims it first), so the bytes
// of all segments stay disjoint and each is written once.
struct DlSegment {
  DlSegment(const Context& stop, int64_t first, int64_t last, DlClock::time_point now,
            std::chrono::milliseconds speedWindow)
      : first(first),
        next(first),
        last(last),
        lease(Context::withCancel(stop)),
        meter(speedWindow),
        lastByte(now) {
    meter.start(now);
  }
  int64_t first;  // where it began (the messages name it)
  int64_t next;
  int64_t last;
  DlSegState state = DlSegState::Owned;
  bool finished = false;  // its connection is done with it
  bool replaced = false;  // taken over: its request was cancelled, nothing is wrong
  Context lease;          // cancelled when the segment is taken over
  DlSpeedMeter meter;
  int64_t received = 0;
  DlClock::time_point lastByte;
  DlClock::time_point began = lastByte;
  std::optional<double> finalSpeed;
};

// A piece of a body a worker may write: where, and how much of it.
struct DlClaim {
  int64_t offset = 0;
  size_t bytes = 0;
  int64_t last = 0;         // the segment's end now
  bool endReached = false;  // nothing more belongs to the segment
};

struct DlSegBounds {
  int64_t first = 0;
  int64_t next = 0;
  int64_t last = -1;
};

struct DlChunkShared {
  DlChunkShared(const Context& task, const std::vector<ChunkRange>& ranges, DlStealTuning tuning);

  std::atomic<int64_t> written{0};
  // The stop signal: a child of the task, so that firing it (or cancelling
  // the task) interrupts every request and pause of every worker at once.
  Context stop;

  void fireStop() { stop.cancel(); }
  void pushError(Error e) {
    std::lock_guard lk(mu);
    errors.push_back(std::move(e));
  }
  std::vector<Error> errorsInOrder() const {
    std::lock_guard lk(mu);
    return errors;
  }

  // --- the board (every method takes the board's lock) ---
  Context leaseOf(size_t i);
  DlSegBounds bounds(size_t i);
  // A request for the segment went out (its quiet time starts again).
  void requestSent(size_t i);
  // The segment's request was answered 206: the server serves ranges.
  void served(size_t i);
  // Reserves up to n bytes at the segment's next byte.
  DlClaim claim(size_t i, size_t n);
  bool replaced(size_t i);
  // The connection is done with the segment: Owned (all of it arrived, or
  // it was taken over), or Closed (a body ended short: the bytes stay missing).
  void finish(size_t i, DlSegState state);
  // A refusal (503, 429) leaves the bytes to others when another range was
  // served and another connection is still alive; the caller then ends.
  bool yieldIfServedElsewhere(size_t i);
  // Waits (stop-aware) until there is something worth taking, and takes it:
  // the new segment's index, or nothing when the transfer has no more work.
  std::optional<size_t> takeWork();
  // The progress tick keeps the policy's slow clocks running.
  void observe();
  void workerEnded();

 private:
  std::vector<DlSegView> viewsLocked(DlClock::time_point now) const;
  bool workLeftLocked() const;

  mutable std::mutex mu;
  std::condition_variable changed;
  std::vector<Error> errors;
  std::deque<DlSegment> segs;
  DlStealPolicy policy;
  bool anyServed = false;
  int liveWorkers = 0;
  std::chrono::milliseconds speedWindow;
  Context::Subscription wakeOnStop;
};

}  // namespace velmora::core
