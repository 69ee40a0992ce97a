/*
 * These tests drive the registry of unfinished downloads through its text file, from finding its
 * path to the sweep that empties it. Each line holds an identifier directly followed by a folder,
 * and adding, removing and looking up all work on that one file. Most tests point it into a folder
 * of their own through DownloadTestEnv, then compare the exact text left behind. The sweep tests
 * also place files in the save folder, since a sweep deletes the registered files first and their
 * lines with them.
 */
#include "core/download/tmp_registry.hpp"

#include <gtest/gtest.h>

#include "core/logging/log.hpp"
#include "dl_test_support.hpp"

namespace velmora::core {
namespace {

using testing::DownloadTestEnv;
using testing::LogLines;
using testing::readFile;
using testing::ScopedEnv;
using testing::writeFile;

// The two identifiers differ in their last digit alone, so a comparison that stops early would mix
// them up.
const std::string kA = "1f0c3d2e-8a4b-6c5d-9e7f-0123456789ab";
const std::string kB = "1f0c3d2e-8a4b-6c5d-9e7f-0123456789ac";

TEST(TmpRegistry, PathFromEnvironmentOrUserCache) {
  testing::TempDir cache;
  ScopedEnv xdg("XDG_CACHE_HOME", cache.path().string());
  {
    ScopedEnv reg("VELMORA_TMPREG_FILE", "  /some/where/reg.txt  ");
    EXPECT_EQ(tmpRegPath(), "/some/where/reg.txt");
  }
  {
    // A value of blanks counts as not set, so the path falls back to the cache folder.
    ScopedEnv reg("VELMORA_TMPREG_FILE", "   ");
    EXPECT_EQ(tmpRegPath(), (cache.path() / "velmora" / "tmp_registry.txt").string());
  }
  {
    // With none of the three variables there is no place for the file, and the empty path turns
    // the registry off.
    ScopedEnv reg("VELMORA_TMPREG_FILE", std::nullopt);
    ScopedEnv noXdg("XDG_CACHE_HOME", std::nullopt);
    ScopedEnv noHome("HOME", std::nullopt);
    EXPECT_EQ(tmpRegPath(), "");
    tmpRegAdd(kA, "/x");  // off: nothing happens, nothing fails
    EXPECT_FALSE(tmpRegHas(kA));
  }
}

TEST(TmpRegistry, ParsesLines) {
  // All trailing carriage returns are dropped, not just one, and the folder keeps its leading
  // slash.
  auto e = tmpRegParseLine(kA + "/save/dir\r\r");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->id, kA);
  EXPECT_EQ(e->dir, "/save/dir");
  EXPECT_FALSE(tmpRegParseLine(kA));  // identifier alone: too short
  EXPECT_FALSE(tmpRegParseLine("not-an-identifier-at-all-xxxxxxxxxxxx/dir"));
  // Capital hex digits are accepted when reading, although the program writes small ones.
  EXPECT_TRUE(tmpRegParseLine("1F0C3D2E-8A4B-6C5D-9E7F-0123456789AB/d"));
}

TEST(TmpRegistry, ReadsCarriageReturnLinesAndRewritesWithLineFeeds) {
  DownloadTestEnv env;
  std::filesystem::create_directories(env.registry.parent_path());
  // The blank line between the two entries is passed over.
  writeFile(env.registry, kA + "/one\r\n\r\n" + kB + "/two\r\n");
  auto all = tmpRegReadAll();
  EXPECT_EQ(all, (std::vector<tmpRegEntry>{{kA, "/one"}, {kB, "/two"}}));
  tmpRegRemove(kA);
  EXPECT_EQ(readFile(env.registry), kB + "/two\n");
}

TEST(TmpRegistry, DamagedLinesAreLoggedSkippedAndDroppedAtTheNextRewrite) {
  DownloadTestEnv env;
  std::filesystem::create_directories(env.registry.parent_path());
  // The third line is an identifier without a folder. It is damaged just like the garbage line,
  // while the full line for the same identifier still counts.
  writeFile(env.registry, kA + "/one\n" + "garbage line\n" + kB + "\n" + kB + "/two\n");
  LogLines log;
  EXPECT_EQ(tmpRegReadAll().size(), 2u);
  EXPECT_EQ(log.containing("[tmpreg] 登记表存在损坏行，已跳过: \"garbage line\"").size(), 1u);
  EXPECT_EQ(log.containing("[tmpreg] 登记表存在损坏行，已跳过: \"" + kB + "\"").size(), 1u);
  // The identifier is not in the file, yet removing it rewrites the file, and that is what drops
  // the damaged lines.
  tmpRegRemove("00000000-0000-0000-0000-000000000000");
  EXPECT_EQ(readFile(env.registry), kA + "/one\n" + kB + "/two\n");
}

TEST(TmpRegistry, AddRemoveHas) {
  DownloadTestEnv env;
  tmpRegAdd(kA, "/d1");
  // Adding the same entry twice must not leave a copy behind after one removal.
  tmpRegAdd(kA, "/d1");
  tmpRegAdd(kB, "/d 2");
  EXPECT_TRUE(tmpRegHas(kA));
  EXPECT_FALSE(tmpRegHas("1f0c3d2e-8a4b-6c5d-9e7f-0123456789ad"));
  tmpRegRemove(kA);
  EXPECT_FALSE(tmpRegHas(kA));
  EXPECT_EQ(env.registryText(), kB + "/d 2\n");
  // The rewrite goes through a second file beside the registry, which must be gone once it has
  // taken the registry's place.
  EXPECT_FALSE(std::filesystem::exists(env.registry.string() + ".tmp"));
}

TEST(TmpRegistry, RemovingCreatesAnEmptyFileWhenNoneExisted) {
  DownloadTestEnv env;
  std::filesystem::create_directories(env.registry.parent_path());
  tmpRegRemove(kA);
  ASSERT_TRUE(std::filesystem::exists(env.registry));
  EXPECT_EQ(env.registryText(), "");
}

TEST(TmpRegistry, SweepDeletesRegisteredFilesOnlyAndForgetsThem) {
  DownloadTestEnv env;
  writeFile(env.saveDir / kA, "left over");
  writeFile(env.saveDir / "keep.mp4", "final");
  tmpRegAdd(kA, env.saveDir.string());
  // A file that is already gone counts as cleaned, so its line is removed and nothing is logged.
  tmpRegAdd(kB, env.saveDir.string());  // already gone
  LogLines log;
  SweepTmpReg();
  EXPECT_FALSE(std::filesystem::exists(env.saveDir / kA));
  EXPECT_TRUE(std::filesystem::exists(env.saveDir / "keep.mp4"));
  EXPECT_EQ(env.registryText(), "");
  EXPECT_TRUE(log.containing("[tmpreg]").empty());
}

// A line whose file cannot be deleted is dropped all the same, so one bad entry is not tried again
// at every start.
TEST(TmpRegistry, SweepLogsFailuresAndStillForgets) {
  DownloadTestEnv env;
  std::filesystem::create_directories(env.saveDir / kA / "inside");  // a folder: unlink fails
  tmpRegAdd(kA, env.saveDir.string());
  LogLines log;
  SweepTmpReg();
  EXPECT_EQ(log.containing("[tmpreg] 清理临时文件失败（记录照常删除）: ").size(), 1u);
  EXPECT_EQ(env.registryText(), "");
}

}  // namespace
}  // namespace velmora::core
