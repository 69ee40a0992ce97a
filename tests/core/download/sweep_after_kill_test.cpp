// A process killed in the middle of a download leaves its temporary file
// behind; the sweep at the next start deletes it.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/client.hpp"
#include "core/download/tmp_registry.hpp"
#include "dl_test_support.hpp"

extern char** environ;

namespace velmora::core {
namespace {

using testing::DownloadTestEnv;
using testing::HoldingServer;

// The test plays the parent of a separate child program that does the download, because a kill
// inside this process would end the test as well.
TEST(SweepAfterKill, TemporaryFileOfAKilledDownloadIsGoneAfterTheNextStart) {
  DownloadTestEnv env;
  // The reply promises 200000 bytes and hands over 4000, so the download cannot be complete when
  // the kill arrives.
  HoldingServer stalls([](const std::string& head) {
    std::string h = "HTTP/1.1 200 OK\r\nContent-Length: 200000\r\n\r\n";
    return head.rfind("HEAD", 0) == 0 ? h : h + std::string(4000, 'z');
  });

  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // These actions run in the child in the order they were added, so standard output points at the
  // pipe before the read end is closed.
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  std::string exe = VELMORA_DL_CHILD_PATH, url = stalls.url("/v"), dir = env.saveDir.string();
  const char* argv[] = {exe.c_str(), url.c_str(), dir.c_str(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, exe.c_str(), &fa, nullptr, const_cast<char**>(argv), environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  // The parent has to drop its own write end. While it stayed open, read would never return 0, and
  // a child that died early would hang the loop below.
  close(out[1]);

  std::string said;
  char buf[64];
  // The word may arrive split over two reads, so the search runs over everything collected so far
  // and not over the last piece.
  while (said.find("progress\n") == std::string::npos) {
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    said.append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  ASSERT_NE(said.find("progress"), std::string::npos);
  // SIGKILL cannot be caught, so no destructor or handler in the child gets to remove the file or
  // its registry line.
  kill(pid, SIGKILL);
  int status = 0;
  // Waiting here makes sure the child has ended before its registry and folder are examined.
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));

  auto left = tmpRegReadAll();
  // These checks prove that there is something to sweep; without them an empty folder at the end
  // would prove nothing.
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].dir, env.saveDir.string());
  ASSERT_TRUE(std::filesystem::exists(env.saveDir / left[0].id));

  {
    testing::RecordingSink sink;
    Client next(sink);
    next.startBackgroundWork();
  }  // the client waits for its sweep before it goes
  EXPECT_EQ(testing::namesIn(env.saveDir), std::vector<std::string>{});
  EXPECT_EQ(env.registryText(), "");
}

}  // namespace
}  // namespace velmora::core

namespace velmora::core {
namespace {

// Both identifiers are in the registry when the client goes, and both files are in the same
// folder. What separates them is that one was registered before the client started and the other
// after.
TEST(SweepAtStart, LeavesFilesOfDownloadsStartedByThisRunAlone) {
  testing::DownloadTestEnv env;
  const std::string old = "1f0c3d2e-8a4b-6c5d-9e7f-0123456789ab";
  const std::string mine = "1f0c3d2e-8a4b-6c5d-9e7f-0123456789ac";
  testing::writeFile(env.saveDir / old, "left by a crash");
  tmpRegAdd(old, env.saveDir.string());
  {
    testing::RecordingSink sink;
    Client client(sink);
    client.startBackgroundWork();
    // A download of this run registers its file while the sweep may still run.
    testing::writeFile(env.saveDir / mine, "being written");
    // The sweep may run before, during or after this call, and the expected result is the same in
    // each case.
    tmpRegAdd(mine, env.saveDir.string());
  }
  EXPECT_EQ(testing::namesIn(env.saveDir), std::vector<std::string>{mine});
  // A registry line is the identifier directly followed by its folder. The surviving line must be
  // whole, so a sweep that rewrites the registry may not drop an entry added meanwhile.
  EXPECT_EQ(env.registryText(), mine + env.saveDir.string() + "\n");
}

}  // namespace
}  // namespace velmora::core
