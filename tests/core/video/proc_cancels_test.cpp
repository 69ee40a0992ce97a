// The cancel registry of processing tasks, with cancels that come before
// their task, on a clock the test moves.
#include "core/video/proc_cancels.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::core {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Registry {
  Clock::time_point now{};
  ProcCancels cancels{[this] { return now; }};
  std::vector<std::string> ended;  // ids whose cancel ran, in order

  uint64_t start(const std::string& id) {
    return cancels.add(id, [this, id] { ended.push_back(id); });
  }
};

TEST(ProcCancels, ACancelBeforeItsTaskEndsThatTaskOnceItRegisters) {
  struct Case {
    const char* name;
    Clock::duration gap;  // from the cancel to the task's registration
    bool ended;
  } cases[] = {
      {"at once", 0ms, true},
      {"a little later", 200ms, true},
      {"just within the life", ProcCancels::kEarlyCancelLife - 1ms, true},
      {"after the life", ProcCancels::kEarlyCancelLife, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Registry r;
    r.cancels.cancel("vp1");
    EXPECT_TRUE(r.ended.empty());
    r.now += c.gap;
    const uint64_t t = r.start("vp1");
    EXPECT_EQ(r.ended, c.ended ? std::vector<std::string>{"vp1"} : std::vector<std::string>{});
    EXPECT_EQ(r.cancels.kept(), 0u);
    r.cancels.remove("vp1", t);
    // Used up: the next task under the same id runs.
    r.start("vp1");
    EXPECT_EQ(r.ended.size(), c.ended ? 1u : 0u);
  }
}

TEST(ProcCancels, OnlyTheCancelledIdIsEndedAndARunningTaskIsEndedAtOnce) {
  Registry r;
  r.cancels.cancel("a");
  r.start("b");
  EXPECT_TRUE(r.ended.empty());
  EXPECT_EQ(r.cancels.kept(), 1u);
  r.cancels.cancel("b");  // running: ended now, nothing kept for it
  EXPECT_EQ(r.ended, std::vector<std::string>{"b"});
  EXPECT_EQ(r.cancels.kept(), 1u);
  r.start("a");
  EXPECT_EQ(r.ended, (std::vector<std::string>{"b", "a"}));
}

TEST(ProcCancels, KeptCancelsAreBoundedInCountDroppingTheOldest) {
  Registry r;
  const size_t over = ProcCancels::kMaxEarlyCancels + 5;
  for (size_t i = 0; i < over; ++i) {
    r.cancels.cancel("id" + std::to_string(i));
    r.now += 1ms;
  }
  EXPECT_EQ(r.cancels.kept(), ProcCancels::kMaxEarlyCancels);
  r.start("id0");  // among the oldest, dropped
  r.start("id" + std::to_string(over - 1));
  EXPECT_EQ(r.ended, std::vector<std::string>{"id" + std::to_string(over - 1)});
}

TEST(ProcCancels, ARepeatedCancelKeepsOneEntryWhoseLifeStartsAgain) {
  Registry r;
  r.cancels.cancel("x");
  r.now += ProcCancels::kEarlyCancelLife - 1s;
  r.cancels.cancel("x");
  EXPECT_EQ(r.cancels.kept(), 1u);
  r.now += 2s;  // past the first cancel's life, within the second's
  r.start("x");
  EXPECT_EQ(r.ended, std::vector<std::string>{"x"});
}

TEST(ProcCancels, AnOldTaskCannotRemoveTheNewOneWithItsId) {
  Registry r;
  const uint64_t first = r.start("a");
  r.start("a");
  r.cancels.remove("a", first);  // the first task ends late
  r.cancels.cancel("a");
  EXPECT_EQ(r.ended, std::vector<std::string>{"a"});
  EXPECT_EQ(r.cancels.kept(), 0u);
}

}  // namespace
}  // namespace velmora::core
