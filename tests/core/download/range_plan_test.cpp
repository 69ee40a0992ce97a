/*
 * Checks the arithmetic and decision tables behind a chunked download, with no network or disk
 * involved. The first half splits a size into inclusive byte ranges, chooses between one
 * connection and several, and turns byte counts into percentages that are reported when they
 * change. The second half maps an HTTP status to an outcome, and an outcome plus an attempt number
 * to the next action, so both tables must agree on what an outcome means.
 */
#include "core/download/range_plan.hpp"

#include <gtest/gtest.h>

#include "core/download/chunk_policy.hpp"

namespace velmora::core {
namespace {

using namespace std::chrono_literals;

// 10,000,003 / 4 is 2,500,000 with 3 left over, so the last range holds 2,500,003 bytes. Both ends
// are inclusive, hence a final offset of size - 1.
TEST(RangePlan, LastChunkTakesTheRemainder) {
  EXPECT_EQ(dlPlanRanges(10'000'003, 4), (std::vector<ChunkRange>{{0, 2'499'999},
                                                                  {2'500'000, 4'999'999},
                                                                  {5'000'000, 7'499'999},
                                                                  {7'500'000, 10'000'002}}));
}

TEST(RangePlan, RangesAreContiguousAndCoverTheWholeFile) {
  for (int64_t size : {5'242'881LL, 6'000'000LL, 1'073'741'824LL, 10'000'019LL}) {
    for (int n = 2; n <= 10; ++n) {
      auto r = dlPlanRanges(size, n);
      // Fatal on mismatch, because front() and back() below are undefined on an empty vector.
      ASSERT_EQ(r.size(), static_cast<size_t>(n));
      EXPECT_EQ(r.front().first, 0);
      EXPECT_EQ(r.back().last, size - 1);
      for (size_t i = 1; i < r.size(); ++i)
        EXPECT_EQ(r[i].first, r[i - 1].last + 1) << size << "/" << n;
    }
  }
}

// Zero and negative requests become 4, requests above 10 become 10, and a request for 1 stays 1.
TEST(RangePlan, ChunkCountIsNormalised) {
  struct Case {
    int64_t requested;
    int expected;
  };
  for (auto c :
       {Case{0, 4}, Case{-3, 4}, Case{1, 1}, Case{4, 4}, Case{10, 10}, Case{11, 10}, Case{25, 10}})
    EXPECT_EQ(dlNormaliseChunkCount(c.requested), c.expected) << c.requested;
}

// The size threshold is strict: 5,242,880 bytes (5 MiB) stays on one connection and one byte more
// is chunked. A size of -1 also means one connection.
TEST(RangePlan, ChunkedOnlyForKnownLargeRangeCapableFilesAndMoreThanOneConnection) {
  struct Case {
    bool ranges;
    int64_t size;
    int chunks;
    DlStrategy expected;
  };
  for (auto c :
       {Case{true, 5'242'880, 4, DlStrategy::Single}, Case{true, 5'242'881, 4, DlStrategy::Chunked},
        Case{false, 50'000'000, 4, DlStrategy::Single}, Case{true, -1, 4, DlStrategy::Single},
        Case{true, 50'000'000, 1, DlStrategy::Single},
        Case{true, 50'000'000, 10, DlStrategy::Chunked}})
    EXPECT_EQ(dlChooseStrategy(c.ranges, c.size, c.chunks), c.expected)
        << c.size << " " << c.chunks;
}

// 999 of 1000 is 99.9 percent and must show 99, so 100 cannot appear before the last byte. A total
// of -1 gives 0 instead of a division.
TEST(RangePlan, PercentIsTruncatedAndCapped) {
  EXPECT_EQ(dlProgressPercent(0, 1000), 0);
  EXPECT_EQ(dlProgressPercent(999, 1000), 99);
  EXPECT_EQ(dlProgressPercent(1000, 1000), 100);
  EXPECT_EQ(dlProgressPercent(5000, 1000), 100);
  EXPECT_EQ(dlProgressPercent(1, 3), 33);
  EXPECT_EQ(dlProgressPercent(10, -1), 0);
}

// The gate remembers the last value it passed and answers -1 for a repeat. The very first 0
// passes, so its starting state must differ from 0.
TEST(RangePlan, PercentGatePassesOnlyChanges) {
  PercentGate g;
  EXPECT_EQ(g.next(0), 0);
  EXPECT_EQ(g.next(0), -1);
  EXPECT_EQ(g.next(1), 1);
  EXPECT_EQ(g.next(1), -1);
  EXPECT_EQ(g.next(100), 100);
}

TEST(ChunkPolicy, WaitsGrowOneSecondPerAttempt) {
  EXPECT_EQ(dlChunkRetryDelay(1), 1s);
  EXPECT_EQ(dlChunkRetryDelay(2), 2s);
  EXPECT_EQ(dlChunkRetryDelay(3), 3s);
}

TEST(ChunkPolicy, DecisionsPerAttemptAndOutcome) {
  struct Case {
    int attempt;
    ChunkOutcome outcome;
    // Matters just for a copy failure on the last attempt, where it selects FailAsIs over
    // FailRetried.
    bool keepsForm;
    ChunkAction expected;
  };
  // Attempts count from 0, and 3 is the last, so a retryable outcome still gives Retry at 2.
  // WholeBody and RangeRefused fail without using up the remaining attempts.
  const Case cases[] = {
      {0, ChunkOutcome::Complete, false, ChunkAction::Finish},
      {3, ChunkOutcome::Complete, false, ChunkAction::Finish},
      {0, ChunkOutcome::TransportFailure, false, ChunkAction::Retry},
      {2, ChunkOutcome::TransportFailure, false, ChunkAction::Retry},
      {3, ChunkOutcome::TransportFailure, false, ChunkAction::FailRetried},
      {0, ChunkOutcome::CopyFailure, true, ChunkAction::Retry},
      {3, ChunkOutcome::CopyFailure, false, ChunkAction::FailRetried},
      {3, ChunkOutcome::CopyFailure, true, ChunkAction::FailAsIs},
      {0, ChunkOutcome::WholeBody, false, ChunkAction::FailRangeRejected},
      {2, ChunkOutcome::RangeRefused, false, ChunkAction::FailRangeRejected},
      {0, ChunkOutcome::OtherStatus, false, ChunkAction::Retry},
      {3, ChunkOutcome::OtherStatus, false, ChunkAction::FailHttpStatus},
  };
  for (const auto& c : cases)
    EXPECT_EQ(dlChunkDecide(c.attempt, c.outcome, c.keepsForm), c.expected)
        << "attempt " << c.attempt << " outcome " << static_cast<int>(c.outcome);
}

TEST(ChunkPolicy, StatusesMapToOutcomes) {
  EXPECT_EQ(dlChunkOutcomeForStatus(206), ChunkOutcome::Complete);
  EXPECT_EQ(dlChunkOutcomeForStatus(200), ChunkOutcome::WholeBody);
  // Refusals of the range itself are kept apart from statuses such as 404 or 503, which are
  // retried until the last attempt.
  for (int s : {401, 403, 416})
    EXPECT_EQ(dlChunkOutcomeForStatus(s), ChunkOutcome::RangeRefused) << s;
  for (int s : {404, 500, 503, 302})
    EXPECT_EQ(dlChunkOutcomeForStatus(s), ChunkOutcome::OtherStatus) << s;
}

}  // namespace
}  // namespace velmora::core
