#pragma once
// When a free connection of a chunked transfer takes over bytes from
// another: a refused range nobody fetches, a range that has gone quiet or
// crawls far below its siblings, or the far half of a range that would
// otherwise finish long after the rest. Pure: time and speeds come in from
// the caller, so every decision is tested as a table.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace velmora::core {

using DlClock = std::chrono::steady_clock;

struct DlStealTuning {
  // A range is split only when more than this is left...
  int64_t minSplitBytes = 4 * 1024 * 1024;
  // ...and, at its own recent speed, it would finish later than this.
  std::chrono::milliseconds minFinishAway{1000};
  // Slower than this fraction of the median range speed, for slowFor, counts as slow.
  double slowFraction = 1.0 / 8;
  std::chrono::milliseconds slowFor{5000};
  // Nothing received for this long while another range received later counts as stalled.
  std::chrono::milliseconds stallFor{15000};
  // The span a range's recent speed is measured over.
  std::chrono::milliseconds speedWindow{2000};
  // How often a free connection looks again when nothing was worth taking.
  std::chrono::milliseconds idleRecheck{100};
};

// Recent speed of one range, from the running count of bytes it received.
class DlSpeedMeter {
 public:
  explicit DlSpeedMeter(std::chrono::milliseconds window = std::chrono::milliseconds(2000))
      : window_(window) {}
  void start(DlClock::time_point now);  // the request went out: nothing received yet
  void add(DlClock::time_point now, int64_t totalBytes);
  // Bytes per second over the window up to now; nothing until a quarter of
  // the window has passed since the first sample.
  std::optional<double> rate(DlClock::time_point now) const;

 private:
  struct Sample {
    DlClock::time_point at;
    int64_t bytes;
  };
  std::chrono::milliseconds window_;
  std::deque<Sample> samples_;
};

enum class DlSegState {
  Owned,   // a connection fetches it
  Orphan,  // refused while other ranges were served: free for any connection
  Closed,  // its connection is gone for good (what is left stays missing)
};

// What the policy sees of one range.
struct DlSegView {
  int64_t next = 0;   // first byte not yet claimed by a write
  int64_t last = -1;  // inclusive end, moved down by a steal
  DlSegState state = DlSegState::Owned;
  std::optional<double> speed;  // recent bytes/s; for a finished range, its last figure
  DlClock::duration quiet{};    // since its last byte (or its request, before the first)
  int64_t remaining() const { return last >= next ? last - next + 1 : 0; }
};

enum class DlStealMove {
  None,
  TakeOrphan,  // fetch the orphan's whole remainder
  Replace,     // the victim is slow or stalled: cancel it and fetch its whole remainder
  Split,       // fetch the far half of the victim's remainder; the victim stops before it
};

struct DlStealPlan {
  DlStealMove move = DlStealMove::None;
  size_t victim = 0;
  int64_t first = 0;  // the bytes the free connection fetches
  int64_t last = -1;
  bool operator==(const DlStealPlan&) const = default;
};

// Remembers since when each range has been slow; one per transfer.
class DlStealPolicy {
 public:
  explicit DlStealPolicy(DlStealTuning tuning = {}) : t_(tuning) {}
  // Updates the slow clocks; call it regularly (the progress tick does).
  void observe(DlClock::time_point now, const std::vector<DlSegView>& segs);
  // What a free connection should take now (observes first).
  DlStealPlan plan(DlClock::time_point now, const std::vector<DlSegView>& segs);

  const DlStealTuning& tuning() const { return t_; }

 private:
  DlStealTuning t_;
  std::vector<std::optional<DlClock::time_point>> slowSince_;
};

// A connection cap answers 503 or 429 to the connections beyond it.
bool dlIsRefusal(int status);
// A refused range is left to the connections that work, instead of being
// retried against the cap, once some range was served and another
// connection is still alive; otherwise it is retried like any failure.
bool dlRefusalYields(bool someRangeServed, int liveConnections);

// The median of the known speeds, ranges that finished included.
std::optional<double> dlMedianSpeed(const std::vector<DlSegView>& segs);

}  // namespace velmora::core
