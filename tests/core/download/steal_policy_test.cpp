/*
 * Drives the decision about what a free connection should do next, using hand-made snapshots of
 * the ranges and explicit times instead of real transfers. A plan names a move, the range it
 * affects and the inclusive bytes to fetch. Orphans come before stalled ranges, and stalled ranges
 * before splits. The rule for slow ranges needs several looks through the same policy object,
 * since it depends on how long a range has stayed slow. The median speed, refusal handling and
 * speed meter that feed such decisions are checked separately.
 */
#include "core/download/steal_policy.hpp"

#include <gtest/gtest.h>

namespace velmora::core {
namespace {

using namespace std::chrono_literals;
using Move = DlStealMove;
using State = DlSegState;

constexpr int64_t MiB = 1024 * 1024;
// A fixed origin: the tests pass offsets from it, so no result depends on the real clock.
const DlClock::time_point T0{};

// Bytes next to last, both inclusive, are still to come. A speed of nullopt means not yet
// measured, which differs from 0.0, and quiet is the time since bytes last arrived.
DlSegView seg(int64_t next, int64_t last, std::optional<double> speed,
              DlClock::duration quiet = 0ms, State state = State::Owned) {
  DlSegView v;
  v.next = next;
  v.last = last;
  v.speed = speed;
  v.quiet = quiet;
  v.state = state;
  return v;
}

// A finished range: nothing left, its last speed kept for the median.
DlSegView done(double speed, DlClock::duration quiet = 0ms) {
  // With inclusive ends, next one past last leaves 9 - 10 + 1 = 0 bytes.
  return seg(10, 9, speed, quiet);
}

TEST(StealPolicy, OneLookDecidesWhatAFreeConnectionTakes) {
  struct Case {
    const char* name;
    std::vector<DlSegView> segs;
    DlStealPlan want;
  };
  const double fast = 20e6, quarter = 5e6;
  // A split needs more than 4 MiB left and a finish more than 1 s away: 8 MiB at 10 MB/s takes
  // about 0.84 s, so it is left alone. The victim keeps the near half: 0 to 10 MiB inclusive is 10
  // MiB + 1 bytes, of which it keeps 5 MiB + 1. Between two candidates, 40 MiB at 20 MB/s ends in
  // about 2.1 s but 20 MiB at 5 MB/s in about 4.2 s, so the latter is split.
  const std::vector<Case> cases = {
      {"nothing left anywhere", {done(fast), done(fast)}, {}},
      {"a refused range is taken whole, before any split",
       {seg(0, 40 * MiB, quarter), seg(100, 199, std::nullopt, 0ms, State::Orphan)},
       {Move::TakeOrphan, 1, 100, 199}},
      {"an orphan with nothing left is no work",
       {done(fast), seg(200, 199, std::nullopt, 0ms, State::Orphan)},
       {}},
      {"a closed range (short body) is never taken", {seg(0, 99, fast, 0ms, State::Closed)}, {}},
      {"the far half of a range that finishes more than 1 s away",
       {done(fast), seg(1000, 1000 + 20 * MiB - 1, quarter)},
       {Move::Split, 1, 1000 + 10 * MiB, 1000 + 20 * MiB - 1}},
      {"an odd remainder leaves the extra byte with the victim",
       {seg(0, 10 * MiB, quarter)},
       {Move::Split, 0, 5 * MiB + 1, 10 * MiB}},
      {"exactly the minimum left is not split", {seg(0, 4 * MiB - 1, 1e3)}, {}},
      {"a finish less than 1 s away is not split", {seg(0, 8 * MiB, 10e6)}, {}},
      {"a range without a measured speed is not split", {seg(0, 100 * MiB, std::nullopt)}, {}},
      {"of two candidates the later finish, not the larger remainder",
       {seg(0, 40 * MiB, fast), seg(50 * MiB, 70 * MiB - 1, quarter)},
       {Move::Split, 1, 60 * MiB, 70 * MiB - 1}},
      {"stalled 15 s while another received later: its whole remainder",
       {done(fast, 1s), seg(500, 999, 0.0, 15s)},
       {Move::Replace, 1, 500, 999}},
      {"quiet just under 15 s is waited for", {done(fast, 1s), seg(500, 999, 0.0, 14999ms)}, {}},
      {"every range quiet at least as long: the server, not this range",
       {done(fast, 16s), seg(500, 999, 0.0, 16s)},
       {}},
      {"a stalled range beats a split elsewhere",
       {seg(0, 100 * MiB, quarter), seg(200 * MiB, 200 * MiB + 10, std::nullopt, 20s)},
       {Move::Replace, 1, 200 * MiB, 200 * MiB + 10}},
      {"an orphan beats a stalled range",
       {seg(0, 10, std::nullopt, 20s), done(fast), seg(20, 29, std::nullopt, 0ms, State::Orphan)},
       {Move::TakeOrphan, 2, 20, 29}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new policy for each case keeps slow timing from carrying over, so a single look cannot
    // trigger the slow rule.
    DlStealPolicy policy;
    EXPECT_EQ(policy.plan(T0, c.segs), c.want);
  }
}

// A range far below the median is replaced once it has stayed so for 5 s.
TEST(StealPolicy, SlowRangeIsReplacedAfterStayingSlow) {
  struct Look {
    DlClock::duration at;
    double speed;  // the watched range's; the others run at 20 MB/s
    Move want;
  };
  struct Case {
    const char* name;
    std::vector<Look> looks;
  };
  const double median = 20e6;
  // The slow limit is an eighth of the median, 20 MB/s / 8 = 2.5 MB/s, and the comparison is
  // strict. In the recovery case the look at 3 s clears the clock and the one at 5 s restarts it,
  // so 9,999 ms is still 1 ms short and 10 s replaces.
  const std::vector<Case> cases = {
      {"trickling: replaced at 5 s, not before",
       {{0s, 1000, Move::None}, {4999ms, 1000, Move::None}, {5s, 1000, Move::Replace}}},
      {"a recovery restarts the clock",
       {{0s, 1000, Move::None},
        {3s, median, Move::None},
        {5s, 1000, Move::None},
        {9999ms, 1000, Move::None},
        {10s, 1000, Move::Replace}}},
      {"exactly an eighth of the median is not slow",
       {{0s, median / 8, Move::None}, {60s, median / 8, Move::None}}},
      {"just under an eighth is", {{0s, median / 8 - 1, Move::None}, {5s, 1, Move::Replace}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Shared by all looks of a case, because it holds the time at which the range became slow.
    DlStealPolicy policy;
    for (const auto& look : c.looks) {
      SCOPED_TRACE(std::chrono::duration<double>(look.at).count());
      // Under the split minimum, so only the slow rule can act on it.
      std::vector<DlSegView> segs{done(median), done(median), seg(0, MiB, look.speed)};
      auto plan = policy.plan(T0 + look.at, segs);
      EXPECT_EQ(plan.move, look.want);
      if (look.want == Move::Replace) {
        EXPECT_EQ(plan.victim, 2u);
        EXPECT_EQ(plan.first, 0);
        EXPECT_EQ(plan.last, MiB);
      }
    }
  }
}

// Slow is relative: the median here is itself 1,000 B/s, so neither range falls below an eighth of
// it, however long it lasts.
TEST(StealPolicy, WhenEveryRangeIsSlowNoneIsReplaced) {
  DlStealPolicy policy;
  std::vector<DlSegView> segs{seg(0, MiB, 1000), seg(2 * MiB, 3 * MiB, 1000)};
  for (auto at : {0s, 10s, 60s}) EXPECT_EQ(policy.plan(T0 + at, segs).move, Move::None);
}

// observe() starts the slow clock without asking for a move. Without that call, the plan at 5 s
// would be the first look and would merely start the clock.
TEST(StealPolicy, TheProgressTickKeepsTheSlowClockRunning) {
  DlStealPolicy policy;
  std::vector<DlSegView> segs{done(20e6), done(20e6), seg(0, MiB, 1000)};
  policy.observe(T0, segs);
  EXPECT_EQ(policy.plan(T0 + 5s, segs).move, Move::Replace);
}

// The default limits would leave both snapshots alone. Here 1,001 bytes exceed the 100-byte
// minimum and finish in about 1 s, so the taker gets the far 500 from 501 on. In the second, 200
// ms of quiet reaches stallFor while the other range received 10 ms ago.
TEST(StealPolicy, InjectedThresholdsAreUsed) {
  DlStealTuning t;
  t.minSplitBytes = 100;
  t.minFinishAway = 10ms;
  t.stallFor = 200ms;
  t.slowFor = 300ms;
  DlStealPolicy policy(t);
  EXPECT_EQ(policy.plan(T0, {seg(0, 1000, 1000.0)}), (DlStealPlan{Move::Split, 0, 501, 1000}));
  EXPECT_EQ(policy.plan(T0, {done(1e6, 10ms), seg(0, 50, 0.0, 200ms)}),
            (DlStealPlan{Move::Replace, 1, 0, 50}));
}

TEST(StealPolicy, MedianCountsFinishedRangesAndSkipsUnknown) {
  struct Case {
    std::vector<DlSegView> segs;
    std::optional<double> want;
  };
  // An even count averages the middle pair, so 1 and 5 give 3, and unknown speeds are left out
  // rather than counted as zero.
  const std::vector<Case> cases = {
      {{}, std::nullopt},
      {{seg(0, 9, std::nullopt)}, std::nullopt},
      {{done(5), seg(0, 9, 1), seg(0, 9, std::nullopt)}, 3.0},
      {{done(5), seg(0, 9, 1), done(100)}, 5.0},
  };
  for (const auto& c : cases) EXPECT_EQ(dlMedianSpeed(c.segs), c.want);
}

TEST(StealPolicy, RefusalYieldsOnlyWhenOthersAreServed) {
  struct Case {
    int status;
    bool served;
    int live;
    bool refusal, yields;
  };
  // The two answers are independent: a 500 is no refusal, yet yielding is still true there because
  // it looks just at whether others are served and more than one connection is live.
  for (auto c : {Case{503, true, 4, true, true}, Case{429, true, 2, true, true},
                 Case{503, false, 10, true, false}, Case{503, true, 1, true, false},
                 Case{500, true, 4, false, true}, Case{404, true, 4, false, true}}) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(dlIsRefusal(c.status), c.refusal);
    EXPECT_EQ(dlRefusalYields(c.served, c.live), c.yields);
  }
}

TEST(SpeedMeter, RecentRateOverTheWindow) {
  struct Step {
    DlClock::duration at;
    int64_t total;  // < 0: only ask
    std::optional<double> want;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // With a 2 s window, 400 bytes over 500 ms give 800 B/s, and 1,000 bytes seen 2 s after the
  // start have decayed to 500. At 3 s the window reaches back to the 1 s sample: (2,000,100 -
  // 1,000,000) / 2 s = 500,050.
  const std::vector<Case> cases = {
      {"nothing until a quarter of the window",
       {{0ms, 0, std::nullopt}, {400ms, 400, std::nullopt}, {500ms, -1, 800.0}}},
      {"the rate decays while nothing arrives",
       {{0ms, 0, std::nullopt}, {1s, 1000, 1000.0}, {2s, -1, 500.0}}},
      {"old history leaves the window",
       {{0ms, 0, std::nullopt},
        {1s, 1'000'000, 1e6},
        {2s, 2'000'000, 1e6},
        {3s, 2'000'100, 500'050.0},
        {4s, 2'000'200, 100.0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DlSpeedMeter m(2000ms);
    m.start(T0);
    for (const auto& s : c.steps) {
      // add() takes the running total, not the bytes since the last call.
      if (s.total >= 0) m.add(T0 + s.at, s.total);
      auto r = m.rate(T0 + s.at);
      if (!s.want) continue;
      ASSERT_TRUE(r);
      EXPECT_NEAR(*r, *s.want, *s.want * 1e-9);
    }
  }
}

}  // namespace
}  // namespace velmora::core
