// The tests' child processes: what they inherit from the test and how their
// end is seen.
#include "child_process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>

#include "support/time_scale.hpp"

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Run from a terminal, a child in a process group of its own that read the
// terminal would be stopped by the kernel and never answer again; so it gets
// nothing of the test's standard input, here a pipe with a line waiting.
TEST(ChildProcess, ReadsNothingOfTheTestsStandardInput) {
  int typed[2];
  ASSERT_EQ(pipe(typed), 0);
  ASSERT_EQ(write(typed[1], "typed\n", 6), 6);
  const int savedStdin = dup(STDIN_FILENO);
  ASSERT_GE(savedStdin, 0);
  ASSERT_EQ(dup2(typed[0], STDIN_FILENO), STDIN_FILENO);
  std::optional<std::string> first;
  {
    ChildProcess child("/bin/sh", {"-c", "cat; echo ended"});
    dup2(savedStdin, STDIN_FILENO);
    first = child.readLine(budget(20s));
  }
  close(savedStdin);
  close(typed[0]);
  close(typed[1]);
  EXPECT_EQ(first, std::optional<std::string>("ended"));
}

// A child that leaves a process of its own behind on its output (as an updated
// host does) has ended all the same: the wait does not last until its limit.
TEST(ChildProcess, WaitEndsWithTheChildWhileItsOutputStaysOpen) {
  ChildProcess child("/bin/sh", {"-c", "sleep 30 & echo started; exit 3"});
  ASSERT_EQ(child.readLine(budget(20s)), std::optional<std::string>("started"));
  const auto limit = budget(20s);
  const auto start = Clock::now();
  EXPECT_EQ(child.wait(limit), std::optional<int>(3));
  EXPECT_LT(Clock::now() - start, limit / 2);
  ::kill(-child.pid(), SIGKILL);  // the sleep left behind, in the child's group
}

}  // namespace
}  // namespace velmora::testing
