#include "platform/process_runner.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "platform/process.hpp"
#include "support/time_scale.hpp"

namespace velmora::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

ProcessOptions shell(std::string script) {
  ProcessOptions o;
  o.executable = "/bin/sh";
  o.args = {"-c", std::move(script)};
  // A safety net: a runner that hangs fails the test instead of the whole run.
  o.timeout = testing::budget(60s);
  return o;
}

// The outcome of a run that must start; a start failure is recorded and an
// empty outcome returned so that the caller's expectations fail visibly.
ProcessOutcome run(const ProcessOptions& o) {
  auto r = runProcess(o);
  if (!r) {
    ADD_FAILURE() << "could not start: " << r.error().message();
    return {};
  }
  return *r;
}

OutputSink collectLines(std::vector<std::string>& into) {
  return OutputSink::lines([&into](std::string_view line) { into.emplace_back(line); });
}

TEST(ProcessRunner, ReportsExitCodesAndTheEndingSignal) {
  struct Case {
    const char* script;
    std::optional<int> exitCode;
    std::optional<int> signal;
  };
  const Case cases[] = {
      {"exit 0", 0, std::nullopt},
      {"exit 3", 3, std::nullopt},
      {"kill -TERM $$", std::nullopt, SIGTERM},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    ProcessOutcome o = run(shell(c.script));
    EXPECT_EQ(o.exitCode, c.exitCode);
    EXPECT_EQ(o.signal, c.signal);
    EXPECT_FALSE(o.timedOut);
    EXPECT_FALSE(o.cancelled);
  }
}

TEST(ProcessRunner, DrainsMegabytesOnBothStreamsWhateverOrderTheChildWritesThem) {
  // Each stream is 10 MB of one letter followed by a marker, so that a kept
  // tail can be told from a kept head.
  const std::string out = "{ head -c 10000000 /dev/zero | tr '\\0' a; printf end-out; }";
  const std::string err = "{ head -c 10000000 /dev/zero | tr '\\0' b; printf end-err; } >&2";
  const std::size_t body = 10'000'000, total = body + 7;
  struct Case {
    const char* name;
    std::string script;
    std::size_t limit;
  };
  // Writing one stream to the end before the other dead-locks a runner that
  // reads one pipe until it ends, whichever pipe it picks first.
  const Case cases[] = {
      {"both at once", out + " & " + err + " & wait", 16'000'000},
      {"stderr first", err + "; " + out, 16'000'000},
      {"stdout first", out + "; " + err, 16'000'000},
      {"both at once, tails kept", out + " & " + err + " & wait", 4096},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessOptions opts = shell(c.script);
    opts.stdoutSink = OutputSink::capture(c.limit);
    opts.stderrSink = OutputSink::capture(c.limit);
    ProcessOutcome o = run(opts);
    EXPECT_FALSE(o.timedOut);
    EXPECT_EQ(o.exitCode, 0);
    const std::size_t kept = std::min(total, c.limit);
    for (auto [text, truncated, letter, marker] :
         {std::tuple{&o.stdoutText, o.stdoutTruncated, 'a', "end-out"},
          std::tuple{&o.stderrText, o.stderrTruncated, 'b', "end-err"}}) {
      SCOPED_TRACE(marker);
      ASSERT_EQ(text->size(), kept);
      EXPECT_EQ(truncated, total > c.limit);
      EXPECT_TRUE(text->ends_with(marker));
      EXPECT_EQ(static_cast<std::size_t>(std::count(text->begin(), text->end(), letter)), kept - 7);
    }
  }
}

TEST(ProcessRunner, LineCallbacksGetExactLines) {
  struct Case {
    const char* name;
    std::string script;
    std::size_t maxLine;
    std::vector<std::string> out, err;
  };
  const std::size_t defaultMax = OutputSink{}.maxLineBytes;
  const Case cases[] = {
      {"terminated lines", "printf 'one\\ntwo\\n'", defaultMax, {"one", "two"}, {}},
      {"empty lines kept, last one unterminated",
       "printf '\\none\\n\\nlast'",
       defaultMax,
       {"", "one", "", "last"},
       {}},
      {"CRLF breaks", "printf 'a\\r\\nb\\r\\n'", defaultMax, {"a", "b"}, {}},
      {"no output, no lines", "true", defaultMax, {}, {}},
      {"streams kept apart",
       "echo out; echo err >&2; printf tail >&2",
       defaultMax,
       {"out"},
       {"err", "tail"}},
      {"a line longer than one read",
       "head -c 200000 /dev/zero | tr '\\0' x; echo; echo y",
       defaultMax,
       {std::string(200000, 'x'), "y"},
       {}},
      {"overlong lines come in pieces; a line of exactly the limit stays whole",
       "printf '0123456789abcdefghijKL\\n0123456789\\n'",
       10,
       {"0123456789", "abcdefghij", "KL", "0123456789"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> out, err;
    ProcessOptions opts = shell(c.script);
    opts.stdoutSink = collectLines(out);
    opts.stderrSink = collectLines(err);
    opts.stdoutSink.maxLineBytes = opts.stderrSink.maxLineBytes = c.maxLine;
    ProcessOutcome o = run(opts);
    EXPECT_EQ(o.exitCode, 0);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(err, c.err);
    EXPECT_TRUE(o.stdoutText.empty());
    EXPECT_TRUE(o.stderrText.empty());
  }
}

// Orphans are reparented to the nearest subreaper; being one lets the test
// reap the grandchild, since init in a container may never do it.
class ProcessGroupEnding : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
  void TearDown() override { prctl(PR_SET_CHILD_SUBREAPER, 0); }
};

// True once nothing is left in the group, reaping the grandchild on the way.
bool groupGone(pid_t pgid, pid_t grandchild, Clock::duration within) {
  const auto until = Clock::now() + within;
  for (;;) {
    waitpid(grandchild, nullptr, WNOHANG);
    if (kill(-pgid, 0) != 0 && errno == ESRCH) return true;
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(10ms);
  }
}

TEST_F(ProcessGroupEnding, NothingOfTheGroupOutlivesTheRun) {
  enum class Ending { Cancel, Timeout, ContextDeadline, ChildExits };
  // The shell ignores SIGTERM, and so does the sleep it leaves behind (ignored
  // signals survive exec), so only the SIGKILL after the grace ends them.
  const char* stubborn = "trap '' TERM; sleep 60 & echo $$ $!; wait";
  // The timed endings leave the shell far more time than it needs to set its
  // trap and report; a signal before that would end it early with SIGTERM.
  const auto timedEnding = testing::budget(2s);
  struct Case {
    const char* name;
    const char* script;
    Ending ending;
    bool cancelled, timedOut;
    std::optional<int> signal, exitCode;
  };
  const Case cases[] = {
      {"cancelled from another thread", stubborn, Ending::Cancel, true, false, SIGKILL, {}},
      {"timed out", stubborn, Ending::Timeout, false, true, SIGKILL, {}},
      {"context deadline", stubborn, Ending::ContextDeadline, true, false, SIGKILL, {}},
      {"child exits, leaving a grandchild on the pipes",
       "sleep 60 & echo $$ $!",
       Ending::ChildExits,
       false,
       false,
       {},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pid_t pgid = 0, grandchild = 0, grandchildGroup = 0;
    std::promise<void> reported;
    ProcessOptions opts = shell(c.script);
    opts.stdoutSink = OutputSink::lines([&](std::string_view line) {
      if (pgid != 0) return;
      std::istringstream in{std::string(line)};
      in >> pgid >> grandchild;
      grandchildGroup = getpgid(grandchild);
      reported.set_value();
    });
    // When the run is meant to end; for a cancellation, set when it is sent.
    Clock::time_point endAt = Clock::now();
    if (c.ending == Ending::Timeout) {
      opts.timeout = timedEnding;
      endAt += timedEnding;
    }
    if (c.ending == Ending::ContextDeadline) {
      opts.ctx = core::Context::withTimeout(core::Context::background(), timedEnding);
      endAt += timedEnding;
    }
    if (c.ending == Ending::Cancel) opts.ctx = core::Context::withCancel(opts.ctx);

    std::thread canceller;
    if (c.ending == Ending::Cancel) {
      canceller = std::thread([&, fut = reported.get_future()] {
        fut.wait_for(testing::budget(20s));
        endAt = Clock::now();
        opts.ctx.cancel();
      });
    }
    ProcessOutcome o = run(opts);
    const auto returnedAt = Clock::now();
    if (canceller.joinable()) canceller.join();

    ASSERT_GT(pgid, 0) << "the child never reported its pids";
    EXPECT_EQ(grandchildGroup, pgid) << "the child leads a process group of its own";
    EXPECT_NE(pgid, getpgrp());
    EXPECT_LE(returnedAt - endAt, kProcessKillGrace + testing::tightBudget(1s));
    EXPECT_EQ(o.cancelled, c.cancelled);
    EXPECT_EQ(o.timedOut, c.timedOut);
    EXPECT_EQ(o.signal, c.signal);
    EXPECT_EQ(o.exitCode, c.exitCode);
    EXPECT_TRUE(groupGone(pgid, grandchild, testing::budget(10s)));
    if (!groupGone(pgid, grandchild, 0s)) kill(-pgid, SIGKILL);  // leave nothing behind
  }
}

TEST(ProcessRunner, StartFailuresAreErrorsNamingWhatIsMissing) {
  struct Case {
    const char* name;
    std::string executable;
    std::optional<std::filesystem::path> workingDir;
    std::string named;
  };
  const Case cases[] = {
      {"name not on PATH", "velmora-runner-no-such-program", {}, "velmora-runner-no-such-program"},
      {"missing path", "/nonexistent-velmora/tool", {}, "/nonexistent-velmora/tool"},
      {"missing working folder", "/bin/sh", "/nonexistent-velmora-dir", "/nonexistent-velmora-dir"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessOptions opts;
    opts.executable = c.executable;
    opts.workingDir = c.workingDir;
    auto r = runProcess(opts);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find(c.named), std::string::npos) << r.error().message();
    EXPECT_EQ(r.error().findErrno(), ENOENT);
  }
}

TEST(ProcessRunner, AContextDoneBeforeTheStartStartsNothing) {
  auto dir = std::filesystem::path(::testing::TempDir()) / "velmora-runner-not-started";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  ProcessOptions opts = shell("touch started");
  opts.workingDir = dir;
  opts.ctx = core::Context::withCancel(core::Context::background());
  opts.ctx.cancel();
  auto r = runProcess(opts);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(core::errCancelled()));
  EXPECT_FALSE(std::filesystem::exists(dir / "started"));
  std::filesystem::remove_all(dir);
}

TEST(ProcessRunner, EnvironmentIsInheritedOrReplacedWhole) {
  ASSERT_EQ(setenv("VELMORA_RUNNER_INHERITED", "yes", 1), 0);
  using Env = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    std::optional<Env> environment;
    std::string seen;
  };
  const Case cases[] = {
      {"inherited", std::nullopt, "yes|unset"},
      {"replaced", Env{{"VELMORA_RUNNER_PROBE", "a b=c"}}, "unset|a b=c"},
      {"replaced by nothing", Env{}, "unset|unset"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessOptions opts = shell(
        "printf '%s|%s' \"${VELMORA_RUNNER_INHERITED-unset}\" \"${VELMORA_RUNNER_PROBE-unset}\"");
    opts.environment = c.environment;
    EXPECT_EQ(run(opts).stdoutText, c.seen);
  }
  unsetenv("VELMORA_RUNNER_INHERITED");
}

TEST(ProcessRunner, RunsInTheWorkingFolder) {
  char tmpl[] = "/tmp/velmora-runner-wd-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::filesystem::path dir = tmpl;
  ProcessOptions opts = shell("pwd -P");
  opts.workingDir = dir;
  EXPECT_EQ(run(opts).stdoutText, std::filesystem::canonical(dir).string() + "\n");
  std::filesystem::remove_all(dir);
}

TEST(ProcessRunner, StdinIsClosedEvenWhenOursIsAnOpenPipe) {
  // Our stdin becomes a pipe nobody ever writes to or closes: a child that
  // inherited it would wait on it until the timeout.
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  int savedStdin = dup(STDIN_FILENO);
  ASSERT_GE(savedStdin, 0);
  ASSERT_EQ(dup2(p[0], STDIN_FILENO), STDIN_FILENO);
  ProcessOptions opts;
  opts.executable = "cat";
  opts.timeout = testing::budget(10s);
  ProcessOutcome o = run(opts);
  dup2(savedStdin, STDIN_FILENO);
  close(savedStdin);
  close(p[0]);
  close(p[1]);
  EXPECT_FALSE(o.timedOut);
  EXPECT_EQ(o.exitCode, 0);
  EXPECT_EQ(o.stdoutText, "");
  EXPECT_EQ(o.stderrText, "");
}

TEST(ProcessRunner, NoDescriptorOfOursReachesTheChild) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);  // deliberately without close-on-exec
  int sock = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  ASSERT_EQ(fcntl(sock, F_GETFD) & FD_CLOEXEC, 0);
  std::vector<std::string> fds;
  ProcessOptions opts;
  opts.executable = "ls";
  opts.args = {"/proc/self/fd"};
  opts.stdoutSink = collectLines(fds);
  ProcessOutcome o = run(opts);
  close(p[0]);
  close(p[1]);
  close(sock);
  EXPECT_EQ(o.exitCode, 0);
  // 0..2, and 3 for the folder ls itself has open while listing it.
  EXPECT_EQ(fds, (std::vector<std::string>{"0", "1", "2", "3"}));
}

}  // namespace
}  // namespace velmora::platform

namespace velmora::platform {
namespace {

TEST(ProcessRunner, HeadAndTailAreKeptWhileEveryChunkIsSeen) {
  // 200000 numbered lines: about 1.3 MB, far beyond what is kept.
  ProcessOptions opts = shell("seq 1 200000 >&2");
  opts.stderrSink = OutputSink::headAndTail(1000, 3000);
  std::string seen;
  opts.stderrSink.onChunk = [&](std::string_view c) { seen.append(c); };
  ProcessOutcome o = run(opts);
  std::string all;
  for (int i = 1; i <= 200000; ++i) all += std::to_string(i) + "\n";
  EXPECT_EQ(o.exitCode, 0);
  EXPECT_EQ(seen, all);
  EXPECT_EQ(o.stderrBytes, all.size());
  EXPECT_EQ(o.stderrHead, all.substr(0, 1000));
  EXPECT_EQ(o.stderrText, all.substr(all.size() - 3000));
  EXPECT_TRUE(o.stderrTruncated);

  // Short output lies whole in the head, nothing twice.
  ProcessOptions shortRun = shell("printf 'abc' >&2");
  shortRun.stderrSink = OutputSink::headAndTail(1000, 3000);
  ProcessOutcome s = run(shortRun);
  EXPECT_EQ(s.stderrHead, "abc");
  EXPECT_EQ(s.stderrText, "");
  EXPECT_FALSE(s.stderrTruncated);
}

TEST(ProcessRunner, ABackgroundChildAndWhatItStartsRunTenNiceStepsBelowUs) {
  // The shell's own value and that of a program it starts (nice prints its own); then ours again,
  // unchanged by having started a background child.
  auto niceness = [](ProcessPriority priority) {
    ProcessOptions o = shell("echo $(cut -d ' ' -f 19 /proc/$$/stat) $(nice)");
    o.priority = priority;
    o.stdoutSink = OutputSink::capture(1024);
    ProcessOutcome r = run(o);
    EXPECT_EQ(r.exitCode, 0) << r.stderrText;
    return r.stdoutText;
  };
  const std::string normal = niceness(ProcessPriority::Normal);
  int ours = 0, oursStarted = 0;
  ASSERT_EQ(std::sscanf(normal.c_str(), "%d %d", &ours, &oursStarted), 2) << normal;
  EXPECT_EQ(oursStarted, ours);
  const int lowered = std::min(ours + 10, 19);
  EXPECT_EQ(niceness(ProcessPriority::Background),
            std::to_string(lowered) + " " + std::to_string(lowered) + "\n");
  EXPECT_EQ(niceness(ProcessPriority::Normal), normal);
}

TEST(ProcessRunner, AShortKillGraceReturnsWithinASecondOfTheCancel) {
  // The shell ignores SIGTERM: only the SIGKILL after the grace ends it.
  ProcessOptions opts = shell("trap '' TERM; echo ready; while :; do sleep 0.1; done");
  opts.killGrace = std::chrono::milliseconds(200);
  opts.ctx = core::Context::withCancel(core::Context::background());
  std::promise<void> ready;
  bool once = false;
  opts.stdoutSink = OutputSink::lines([&](std::string_view) {
    if (!once) ready.set_value();
    once = true;
  });
  Clock::time_point cancelledAt{};
  std::thread canceller([&, fut = ready.get_future()] {
    fut.wait_for(testing::budget(20s));
    cancelledAt = Clock::now();
    opts.ctx.cancel();
  });
  ProcessOutcome o = run(opts);
  const auto returnedAt = Clock::now();
  canceller.join();
  EXPECT_TRUE(o.cancelled);
  EXPECT_LT(returnedAt - cancelledAt, testing::tightBudget(1s));
}

}  // namespace
}  // namespace velmora::platform

namespace velmora::platform {
namespace {

TEST(SpawnDetached, TheProgramHoldsOnlyTheStandardDescriptorsAndReadsNothing) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);  // deliberately without close-on-exec
  char dirTemplate[] = "/tmp/velmora-spawn-XXXXXX";
  ASSERT_NE(mkdtemp(dirTemplate), nullptr);
  const std::string dir = dirTemplate;
  const std::string out = dir + "/fds";
  // The listing is written under another name first, so it is whole once seen.
  ASSERT_TRUE(spawnDetached(
      "/bin/sh", {"-c", "ls /proc/self/fd > " + out + ".part; readlink /proc/self/fd/0 >> " + out +
                            ".part; mv " + out + ".part " + out}));
  close(p[0]);
  close(p[1]);
  const auto until = Clock::now() + testing::budget(20s);
  while (!std::filesystem::exists(out) && Clock::now() < until) std::this_thread::sleep_for(20ms);
  std::ifstream in(out);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  std::filesystem::remove_all(dir);
  // 0..2, and 3 for the folder ls has open while listing it.
  EXPECT_EQ(lines, (std::vector<std::string>{"0", "1", "2", "3", "/dev/null"}));
}

}  // namespace
}  // namespace velmora::platform
