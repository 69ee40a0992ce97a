// Self-tests run the real executables: Debian's ffmpeg and ffprobe, and
// small scripts standing in for broken ones.
#include "core/toolchain/self_test.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <cerrno>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/logging/log.hpp"
#include "core/toolchain/runtime_layout.hpp"
#include "support/temp_dir.hpp"
#include "support/time_scale.hpp"

namespace velmora::core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The stream is a temporary, so the script is flushed and closed at the end of that statement,
// before its mode changes and before a test runs it. Mode 0755 is needed because the self-test
// executes the file directly and leaves the #! line to pick the shell.
void writeScript(const fs::path& p, const std::string& body) {
  std::ofstream(p) << "#!/bin/sh\n" << body;
  fs::permissions(p, fs::perms(0755));
}

void placeDebianTools(const fs::path& folder) {
  // copy_file carries the permission bits along, so the copies can be executed without a further
  // step. It throws if the source is missing or the target exists.
  for (std::string_view name : runtimeFiles)
    fs::copy_file(fs::path("/usr/bin") / name, runtimeExecutable(folder, name));
}

TEST(RuntimeSelfTest, DebianToolsPass) {
  testing::TempDir dir;
  placeDebianTools(dir.path());
  EXPECT_TRUE(videoRuntimeSelfTest(dir.path(), testing::budget(10s)));
}

TEST(RuntimeSelfTest, TheFirstFailureNamesItsFileAndStopsTheTest) {
  testing::TempDir dir;
  // Created only if the ffprobe script runs, so its absence shows that the second tool was never
  // started.
  fs::path touched = dir.path() / "ffprobe-ran";
  writeScript(runtimeExecutable(dir.path(), "ffmpeg"), "exit 3\n");
  writeScript(runtimeExecutable(dir.path(), "ffprobe"), "touch '" + touched.string() + "'\n");
  auto st = videoRuntimeSelfTest(dir.path(), testing::budget(10s));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "ffmpeg 自检失败: exit status 3");
  EXPECT_FALSE(fs::exists(touched)) << "ffprobe ran after ffmpeg failed";

  // copy_file without an overwrite option fails on an existing target, so the script has to go
  // first.
  fs::remove(runtimeExecutable(dir.path(), "ffmpeg"));
  fs::copy_file("/usr/bin/ffmpeg", runtimeExecutable(dir.path(), "ffmpeg"));
  // The shell kills itself, so the run ends by a signal and not with an exit status. The check
  // below compares only the start of the message, which may go on after the signal number.
  writeScript(runtimeExecutable(dir.path(), "ffprobe"), "kill -9 $$\n");
  st = videoRuntimeSelfTest(dir.path(), testing::budget(10s));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message().rfind("ffprobe 自检失败: signal 9", 0), 0u)
      << st.error().message();
}

TEST(RuntimeSelfTest, AMissingExecutableGivesTheStartError) {
  testing::TempDir dir;
  // The folder is empty, so the run already fails at starting ffmpeg, the first tool.
  auto st = videoRuntimeSelfTest(dir.path(), testing::budget(10s));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message().rfind("ffmpeg 自检失败: ", 0), 0u);
  EXPECT_NE(st.error().message().find("ffmpeg"), std::string::npos);
  // Something must follow the prefix: the message has to carry a reason and not just the name of
  // the tool.
  EXPECT_GT(st.error().message().size(), std::string("ffmpeg 自检失败: ").size());
}

TEST(RuntimeSelfTest, AHangingRunIsKilledWithItsGroupAtTheLimit) {
  // Orphaned descendants are now handed to this process and not to init, so the loop below can
  // reap them. An unreaped zombie still counts as a member of its group and would make the group
  // look alive.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  testing::TempDir dir;
  fs::path pidFile = dir.path() / "pid";
  // A child that keeps the output open, and the script itself waiting on it.
  writeScript(runtimeExecutable(dir.path(), "ffmpeg"),
              "echo $$ > '" + pidFile.string() + "'\nsleep 30 &\nwait\n");
  // Time for the script to note its pid on a loaded machine before the limit ends it.
  auto limit = testing::budget(2s);
  auto start = std::chrono::steady_clock::now();
  auto st = videoRuntimeSelfTest(dir.path(), limit);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message().find("ffmpeg 自检失败: "), std::string::npos);
  EXPECT_LT(took, limit + testing::tightBudget(1s));
  std::ifstream in(pidFile);
  int pid = 0;
  in >> pid;
  // Zero means that the script never noted its pid. It must not reach the kill below, where a pid
  // of 0 would address this test's own process group.
  ASSERT_GT(pid, 0);
  // The script led its own group: nothing of that group is left. Orphans
  // come to this process (a subreaper) to be reaped.
  auto until = std::chrono::steady_clock::now() + testing::budget(10s);
  bool gone = false;
  while (!gone && std::chrono::steady_clock::now() < until) {
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    // Signal 0 delivers nothing and only asks whether the group exists. ESRCH alone means that it
    // is empty; another error, such as EPERM, would mean that a member is left.
    gone = ::kill(-pid, 0) != 0 && errno == ESRCH;
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  EXPECT_TRUE(gone) << "a process of the self-test's group outlived it";
}

TEST(RuntimeSelfTest, RetriesLogEachFailureAndReturnTheLast) {
  testing::TempDir dir;
  writeScript(runtimeExecutable(dir.path(), "ffmpeg"), "exit 7\n");
  std::mutex mu;
  std::vector<std::string> lines;
  // Declared after mu and lines, so it is destroyed before them and its callback cannot outlive
  // what it captures.
  LogObserver obs([&](std::string_view l) {
    std::lock_guard lk(mu);
    lines.emplace_back(l);
  });
  SelfTestRetry retry{3, testing::budget(5s), 10ms};
  auto st = videoRuntimeSelfTestRetry(dir.path(), retry);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "ffmpeg 自检失败: exit status 7");
  std::lock_guard lk(mu);
  // The whole list is compared, so an extra line, such as one after the last attempt, would fail
  // the test too.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "自检第 1/3 次失败: ffmpeg 自检失败: exit status 7",
                       "自检第 2/3 次失败: ffmpeg 自检失败: exit status 7",
                       "自检第 3/3 次失败: ffmpeg 自检失败: exit status 7",
                   }));
}

}  // namespace
}  // namespace velmora::core
