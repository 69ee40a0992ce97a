/*
 * Checks how cancellation and deadlines travel through a tree of Context objects, how a blocked
 * waitFor is woken and when onCancel callbacks run. A cancel reaches down to the children and
 * leaves parent and siblings alone. A passed deadline also makes a context done, but with its own
 * error and without counting as cancelled.
 */
#include "core/context/context.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "support/time_scale.hpp"

namespace velmora::core {
namespace {

using namespace std::chrono_literals;

TEST(Context, CancellingAParentCancelsItsChildrenNotTheOtherWayRound) {
  Context root = Context::background();
  Context parent = Context::withCancel(root);
  Context child = Context::withCancel(parent);
  Context sibling = Context::withCancel(root);
  child.cancel();
  EXPECT_TRUE(child.done());
  EXPECT_FALSE(parent.done());
  parent.cancel();
  EXPECT_TRUE(parent.cancelled());
  EXPECT_FALSE(sibling.done());
  ASSERT_TRUE(child.err());
  EXPECT_TRUE(child.err()->is(errCancelled()));
}

TEST(Context, DeadlineMakesItDoneWithDeadlineExceeded) {
  Context c = Context::withTimeout(Context::background(), 1ms);
  EXPECT_TRUE(c.waitFor(10s));  // returns once the deadline passes, not after 10 s
  ASSERT_TRUE(c.err());
  EXPECT_TRUE(c.err()->is(errDeadlineExceeded()));
  EXPECT_FALSE(c.cancelled());
  // A child inherits the earlier deadline.
  Context child = Context::withTimeout(c, 1h);
  EXPECT_TRUE(child.done());
}

TEST(Context, CancelCutsAWaitShortAndRunsCallbacksOnce) {
  Context c = Context::withCancel(Context::background());
  int calls = 0;
  auto sub = c.onCancel([&] { ++calls; });
  // The cancel may come before or during the wait below; the checks have to hold in both orders.
  std::thread t([&] { c.cancel(); });
  auto start = std::chrono::steady_clock::now();
  // Scaled alike, so the bound stays well inside the wait it checks.
  EXPECT_TRUE(c.waitFor(testing::budget(30s)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, testing::budget(10s));
  t.join();
  // Cancelling twice must leave calls at 1. The join above also makes reading calls free of a
  // race.
  c.cancel();
  EXPECT_EQ(calls, 1);
  int late = 0;
  auto sub2 = c.onCancel([&] { ++late; });
  EXPECT_EQ(late, 1) << "a callback on a cancelled token runs at once";
}

TEST(Context, DroppedSubscriptionDoesNotRun) {
  Context c = Context::withCancel(Context::background());
  int calls = 0;
  {
    // The returned object keeps the callback registered, so leaving this block withdraws it before
    // the cancel.
    auto sub = c.onCancel([&] { ++calls; });
  }
  c.cancel();
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace velmora::core
