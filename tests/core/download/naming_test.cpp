#include "core/download/naming.hpp"

#include <gtest/gtest.h>

#include "dl_test_support.hpp"

namespace velmora::core {
namespace {

using testing::TempDir;
using testing::writeFile;

TEST(Sanitize, CleansNamesAsTheTableSays) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"a/b:c*d?.mp4", "abcd.mp4"},
      {"  name. . ", "  name"},
      {"Con.Tab.mp4", "_Con.Tab.mp4"},
      {"con.mp4", "_con.mp4"},
      {"LPT3", "_LPT3"},
      {"nul", "_nul"},
      {"COM10.mp4", "COM10.mp4"},
      {"conference.mp4", "conference.mp4"},
      {"tab\there\n.mp4", "tabhere.mp4"},
      {"<视频>|#%&😀.mp4", "视频#%&😀.mp4"},
      {".hidden", ".hidden"},
      {"a\"b\\c.mp4", "abc.mp4"},
  };
  for (const auto& c : cases) {
    auto r = dlSanitizeFilename(c.in);
    ASSERT_TRUE(r) << c.in << ": " << r.error().message();
    EXPECT_EQ(*r, c.out) << c.in;
  }
}

TEST(Sanitize, NothingUsableLeftIsAnUnknownError) {
  struct Case {
    std::string in;
    std::string message;
  };
  const Case cases[] = {
      {"...", "UNKNOWN|文件名清洗后无效: \"...\""},
      {"???", "UNKNOWN|文件名清洗后无效: \"???\""},
      {" . ", "UNKNOWN|文件名清洗后无效: \" . \""},
      {"\t", "UNKNOWN|文件名清洗后无效: \"\\t\""},
  };
  for (const auto& c : cases) {
    auto r = dlSanitizeFilename(c.in);
    ASSERT_FALSE(r) << c.in;
    EXPECT_EQ(r.error().message(), c.message);
  }
}

TEST(FreeName, CandidatesNumberTheBaseAndKeepTheExtension) {
  EXPECT_EQ(dlFreeNameCandidate("clip.mp4", 0), "clip.mp4");
  EXPECT_EQ(dlFreeNameCandidate("clip.mp4", 1), "clip (1).mp4");
  EXPECT_EQ(dlFreeNameCandidate("clip.mp4", 999), "clip (999).mp4");
  EXPECT_EQ(dlFreeNameCandidate("clip", 1), "clip (1)");
  EXPECT_EQ(dlFreeNameCandidate("a.b.mp4", 2), "a.b (2).mp4");
  EXPECT_EQ(dlFreeNameCandidate(".mp4", 1), " (1).mp4");
  EXPECT_EQ(dlFreeNameCandidate("dir.x/clip", 1), "dir.x/clip (1)");
}

TEST(FreeName, SkipsTakenNames) {
  TempDir d;
  writeFile(d / "a.mp4", "x");
  writeFile(d / "a (1).mp4", "x");
  writeFile(d / ".mp4", "x");
  EXPECT_EQ(*predictFreeName(d.path(), "a.mp4"), "a (2).mp4");
  EXPECT_EQ(*predictFreeName(d.path(), ".mp4"), " (1).mp4");
  EXPECT_EQ(*predictFreeName(d.path(), "b.mp4"), "b.mp4");
}

TEST(FreeName, GivesUpAfterNineHundredNinetyNine) {
  TempDir d;
  for (int i = 0; i <= 999; ++i) writeFile(d / dlFreeNameCandidate("n.mp4", i), "");
  auto r = predictFreeName(d.path(), "n.mp4");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "重名序号超出上限（999）: n.mp4");
}

}  // namespace
}  // namespace velmora::core
