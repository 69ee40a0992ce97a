/*
 * Exercises commitDownload, which moves a finished temporary file to a free name in the target
 * folder, and dlCommitNextStep, which turns a rename error and the time left into the next step.
 * Some tests work on real files and threads. Others replace the rename, and mostly the clock and
 * the sleep too, through CommitHooks, so that chosen errno values can be raised and half a minute
 * of waiting takes no real time. The rule throughout is that an existing file is never replaced: a
 * taken name leads to a numbered one.
 */
#include "core/download/commit.hpp"

#include <gtest/gtest.h>

#include <barrier>
#include <cerrno>
#include <thread>

#include "core/download/naming.hpp"
#include "dl_test_support.hpp"
#include "platform/files.hpp"

namespace velmora::core {
namespace {

using namespace std::chrono_literals;
using testing::namesIn;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;
using Names = std::vector<std::string>;

// A clock that moves only when the commit pauses.
struct FakeTime {
  std::chrono::steady_clock::time_point t{};
  std::vector<std::chrono::milliseconds> sleeps;
  // Both hooks capture this, so the FakeTime has to outlive the CommitHooks made from it.
  CommitHooks hooks() {
    CommitHooks h;
    h.now = [this] { return t; };
    h.sleep = [this](std::chrono::milliseconds d) {
      sleeps.push_back(d);
      // Moving the clock by the requested pause is what brings the deadline nearer; with a clock
      // standing still, a file that stays locked would be retried for ever.
      t += d;
    };
    return h;
  }
};

// Puts the errno error one level down as a cause, so the code under test has to look through the
// chain and not just at the outermost error.
Error sysErr(int e) {
  return Error::wrap("rename: failed", Error::fromErrno(e));
}

TEST(Commit, RenamesIntoAFreeNameAndNeverReplaces) {
  TempDir d;
  writeFile(d / "tmp1", "new");
  writeFile(d / "v.mp4", "old");
  auto r = commitDownload((d / "tmp1").string(), d.path().string(), "v.mp4");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, (d / "v (1).mp4").string());
  EXPECT_EQ(readFile(d / "v.mp4"), "old");
  EXPECT_EQ(readFile(d / "v (1).mp4"), "new");
  // Comparing the whole listing also shows that tmp1 is gone: the file was moved, not copied.
  EXPECT_EQ(namesIn(d.path()), (Names{"v (1).mp4", "v.mp4"}));
}

TEST(Commit, EmptyArgumentsFail) {
  for (auto [a, b, c] : {std::tuple{"", "/tmp", "x"}, std::tuple{"/tmp/x", "", "x"},
                         std::tuple{"/tmp/x", "/tmp", ""}}) {
    auto r = commitDownload(a, b, c);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "commitDownload 参数为空");
  }
}

TEST(Commit, ConcurrentCommitsOfOneNameEndUnderDistinctNames) {
  for (int round = 0; round < 20; ++round) {
    TempDir d;
    writeFile(d / "t1", "one");
    writeFile(d / "t2", "two");
    // Releases both threads together so that they compete for the same name; twenty rounds make a
    // real overlap more likely.
    std::barrier sync(2);
    // Both start as failures, so a thread that stored no result would be noticed below.
    Result<std::string> r1 = fail(Error::make("unset")), r2 = r1;
    std::thread a([&] {
      sync.arrive_and_wait();
      r1 = commitDownload((d / "t1").string(), d.path().string(), "name.mp4");
    });
    std::thread b([&] {
      sync.arrive_and_wait();
      r2 = commitDownload((d / "t2").string(), d.path().string(), "name.mp4");
    });
    a.join();
    b.join();
    ASSERT_TRUE(r1 && r2);
    EXPECT_EQ(namesIn(d.path()), (Names{"name (1).mp4", "name.mp4"}));
    // Either thread may win the plain name, so the contents are checked through the returned
    // paths.
    EXPECT_EQ(readFile(*r1), "one");
    EXPECT_EQ(readFile(*r2), "two");
  }
}

TEST(Commit, NameTakenMeanwhileMovesToTheNextFreeName) {
  TempDir d;
  writeFile(d / "t", "mine");
  CommitHooks h;
  int calls = 0;
  // Someone else creates the chosen name between the choice and the rename.
  h.rename = [&](const std::filesystem::path& from, const std::filesystem::path& to) -> Status {
    // Only the first call plants a rival file. The real rename then refuses c.mp4, and the second
    // call, now for c (1).mp4, goes through.
    if (++calls == 1) writeFile(to, "theirs");
    return platform::renameNoReplace(from, to);
  };
  auto r = commitDownload((d / "t").string(), d.path().string(), "c.mp4", h);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (d / "c (1).mp4").string());
  EXPECT_EQ(readFile(d / "c.mp4"), "theirs");
  EXPECT_EQ(readFile(d / "c (1).mp4"), "mine");
}

TEST(Commit, LockedFileIsRetriedEveryHalfSecond) {
  TempDir d;
  writeFile(d / "t", "x");
  FakeTime ft;
  CommitHooks h = ft.hooks();
  int calls = 0;
  h.rename = [&](const std::filesystem::path& from, const std::filesystem::path& to) -> Status {
    // Calls 1 to 20 fail and the 21st renames the file, which gives the 20 pauses counted below.
    if (++calls <= 20) return fail(sysErr(EBUSY));  // held for 10 s
    return platform::renameNoReplace(from, to);
  };
  auto r = commitDownload((d / "t").string(), d.path().string(), "f.mp4", h);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(ft.sleeps.size(), 20u);
  for (auto s : ft.sleeps) EXPECT_EQ(s, 500ms);
}

TEST(Commit, LockedForTooLongGivesUpAfterThirtySeconds) {
  // All three errno values count as a file in use and must lead to the same wait and the same
  // message.
  for (int code : {EBUSY, ETXTBSY, EACCES}) {
    TempDir d;
    writeFile(d / "t", "x");
    FakeTime ft;
    CommitHooks h = ft.hooks();
    h.rename = [&](const std::filesystem::path&, const std::filesystem::path&) -> Status {
      return fail(sysErr(code));
    };
    auto r = commitDownload((d / "t").string(), d.path().string(), "f.mp4", h);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "文件被其他程序持续占用（已等待 30s），改名失败: rename: failed");
    // 30 s in steps of 500 ms makes 60 pauses; the last one starts at 29.5 s and ends exactly on
    // the deadline.
    EXPECT_EQ(ft.sleeps.size(), 60u);
    EXPECT_TRUE(isCommitRetryable(r.error()));
    // The temporary file has to survive the failure, or a later retry would have nothing to move.
    EXPECT_TRUE(std::filesystem::exists(d / "t"));
  }
}

TEST(Commit, OtherFailuresEndAtOnce) {
  TempDir d;
  auto r = commitDownload((d / "missing").string(), d.path().string(), "f.mp4");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("改名失败: ", 0), 0u) << r.error().message();
  EXPECT_FALSE(isCommitRetryable(r.error()));
}

TEST(Commit, NextStepDecisions) {
  auto t0 = std::chrono::steady_clock::time_point{};
  auto deadline = t0 + 30s;
  EXPECT_EQ(dlCommitNextStep(sysErr(EEXIST), t0, deadline), CommitStep::PickNewName);
  EXPECT_EQ(dlCommitNextStep(sysErr(EBUSY), t0, deadline), CommitStep::WaitAndRetry);
  // Another pause is allowed as long as it ends no later than the deadline: 29.5 s plus 0.5 s is
  // exactly 30 s and still fits, while 29.501 s would end at 30.001 s and gives up.
  EXPECT_EQ(dlCommitNextStep(sysErr(EBUSY), t0 + 29500ms, deadline), CommitStep::WaitAndRetry);
  EXPECT_EQ(dlCommitNextStep(sysErr(EBUSY), t0 + 29501ms, deadline), CommitStep::GiveUpLocked);
  EXPECT_EQ(dlCommitNextStep(sysErr(ENOENT), t0, deadline), CommitStep::GiveUp);
  // An error with no errno in its chain cannot be recognised as a lock or a taken name, so it ends
  // the commit.
  EXPECT_EQ(dlCommitNextStep(Error::make("plain"), t0, deadline), CommitStep::GiveUp);
}

// A file system that takes shorter names than ours refuses the rename itself:
// no wait, no other number, a clear text and the kind the callers test.
TEST(Commit, ANameTheFileSystemRefusesAsTooLongEndsAtOnce) {
  auto t0 = std::chrono::steady_clock::time_point{};
  EXPECT_EQ(dlCommitNextStep(sysErr(ENAMETOOLONG), t0, t0 + 30s), CommitStep::RefuseName);
  TempDir d;
  writeFile(d / "t", "x");
  FakeTime ft;
  CommitHooks h = ft.hooks();
  int calls = 0;
  h.rename = [&](const std::filesystem::path&, const std::filesystem::path&) -> Status {
    ++calls;
    return fail(sysErr(ENAMETOOLONG));
  };
  auto r = commitDownload((d / "t").string(), d.path().string(), "f.mp4", h);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "文件名或路径过长，超出文件系统允许的长度: " + (d / "f.mp4").string());
  EXPECT_TRUE(dlIsNameTooLong(r.error()));
  EXPECT_FALSE(isCommitRetryable(r.error()));
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(ft.sleeps.empty());
  // The download is still there under its temporary name, and no target was created.
  EXPECT_EQ(namesIn(d.path()), Names{"t"});
}

TEST(RenameNoReplace, BothFormsRefuseAnExistingTarget) {
  for (auto rename : {&platform::renameNoReplace, &platform::renameNoReplaceByLink}) {
    TempDir d;
    writeFile(d / "a", "a");
    writeFile(d / "b", "b");
    auto st = rename(d / "a", d / "b");
    ASSERT_FALSE(st);
    EXPECT_TRUE(platform::isAlreadyExists(st.error()));
    EXPECT_EQ(readFile(d / "b"), "b");
    ASSERT_TRUE(rename(d / "a", d / "c"));
    // The source name has to be gone after a successful rename, whichever form carried it out.
    EXPECT_EQ(namesIn(d.path()), (Names{"b", "c"}));
    EXPECT_EQ(readFile(d / "c"), "a");
  }
}

}  // namespace
}  // namespace velmora::core
