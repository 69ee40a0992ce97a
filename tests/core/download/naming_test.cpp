/*
 * Pins down how a download's file name is made: a raw title is cleaned, then numbered until it is
 * free in the target folder, and cut where the file system would refuse its length. The cleaning
 * and candidate tests compare strings from tables, while the predictFreeName() tests work on real
 * temporary folders. Candidate 0 is the name itself and candidates 1 to 999 carry a number, so
 * dlFreeNameCandidate() also supplies the expected values for the folder tests. Error messages are
 * compared literally, so a change of wording shows up here.
 */
#include "core/download/naming.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "dl_test_support.hpp"

namespace velmora::core {
namespace {

using testing::TempDir;
using testing::writeFile;

// Forbidden characters are dropped, not replaced, and only trailing dots and spaces go; leading
// ones stay. The device-name test ignores case and looks at the part before the first dot, so
// "Con.Tab.mp4" gets an underscore while "COM10.mp4" and "conference.mp4" do not.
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

// A name that cleans down to nothing is an error, not an empty string. The message quotes the
// input as given, with a tab written as \t.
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

// The number goes before the last dot of the last path component. ".mp4" therefore has an empty
// base and becomes " (1).mp4", and the dot in "dir.x/clip" does not count as the start of an
// extension.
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

// Fills candidates 0 to 999, a thousand files, so that no permitted number is left.
TEST(FreeName, GivesUpAfterNineHundredNinetyNine) {
  TempDir d;
  for (int i = 0; i <= 999; ++i) writeFile(d / dlFreeNameCandidate("n.mp4", i), "");
  auto r = predictFreeName(d.path(), "n.mp4");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "重名序号超出上限（999）: n.mp4");
}

// The bidirectional embedding, override and isolate controls make a name read
// otherwise than it is ("clip\u202E4pm.exe" shows as "clipexe.mp4").
TEST(Sanitize, RemovesBidirectionalControls) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"clip\u202E4pm.exe", "clip4pm.exe"},
      {"\u202A\u202B\u202C\u202D\u202Ea.mp4", "a.mp4"},
      {"a\u2066b\u2067c\u2068d\u2069.mp4", "abcd.mp4"},
      // Removed before the trailing dots go, and before the device-name test.
      {"name.\u202E", "name"},
      {"\u2066con.mp4", "_con.mp4"},
      // Their neighbours are ordinary characters and stay.
      {"a\u2029\u202F\u2065\u206A\u200F.mp4", "a\u2029\u202F\u2065\u206A\u200F.mp4"},
      {"标题\u202E😀.mp4", "标题😀.mp4"},
  };
  for (const auto& c : cases) {
    auto r = dlSanitizeFilename(c.in);
    ASSERT_TRUE(r) << c.in << ": " << r.error().message();
    EXPECT_EQ(*r, c.out) << c.in;
  }
  // With the controls gone nothing remains, so this ends like "..." does. Only the fixed start of
  // the message is compared, not how the controls are quoted.
  auto onlyControls = dlSanitizeFilename("\u202E\u2069");
  ASSERT_FALSE(onlyControls);
  EXPECT_EQ(onlyControls.error().message().rfind("UNKNOWN|文件名清洗后无效: ", 0), 0u);
}

// Whether text is whole UTF-8: no character cut in two.
bool wholeUtf8(std::string_view s) {
  // Steps from lead byte to lead byte. The lead's high bits give the length: 0xE4, the first byte
  // of "中", shifted right by 4 is 0xE, so three bytes. A continuation byte in lead position gets
  // length 0 and fails, which catches a character that lost its start.
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const size_t n = b < 0x80           ? 1
                     : (b >> 5) == 0x6  ? 2
                     : (b >> 4) == 0xE  ? 3
                     : (b >> 3) == 0x1E ? 4
                                        : 0;
    // A length running past the end means the last character lost its tail.
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

TEST(FreeName, CandidatesLongerThanANameMayBeAreCutAtAWholeCharacter) {
  struct Case {
    std::string name;
    int i;
    std::string out;
  };
  // The limit is 255 bytes, and the ellipsis takes 3 of them. For 252 letters plus ".mp4", 255 - 3
  // - 4 leaves 248 letters; " (1)" costs 4 more and leaves 244, " (999)" costs 6 and leaves 242.
  // Multi-byte names may end below the limit: 82 three-byte characters fill only 246 of the 248
  // bytes.
  const Case cases[] = {
      {std::string(251, 'a') + ".mp4", 0, std::string(251, 'a') + ".mp4"},  // 255: fits
      {std::string(252, 'a') + ".mp4", 0, std::string(248, 'a') + "….mp4"},
      {std::string(251, 'a') + ".mp4", 1, std::string(244, 'a') + "… (1).mp4"},
      {std::string(300, 'a') + ".mp4", 999, std::string(242, 'a') + "… (999).mp4"},
      // 3-byte characters: 248 bytes of room hold 82 of them.
      {testing::repeated("中", 100) + ".mp4", 0, testing::repeated("中", 82) + "….mp4"},
      {testing::repeated("😀", 70) + ".mp4", 0, testing::repeated("😀", 62) + "….mp4"},
      {std::string(300, 'a'), 2, std::string(248, 'a') + "… (2)"},
      // An "extension" that leaves no room is cut as part of the name.
      {"a." + std::string(300, 'b'), 0, "a." + std::string(250, 'b') + "…"},
  };
  for (const auto& c : cases) {
    const std::string got = dlFreeNameCandidate(c.name, c.i);
    EXPECT_EQ(got, c.out) << c.name.size() << " bytes, candidate " << c.i;
    EXPECT_LE(got.size(), kDlMaxNameBytes);
  }
  // Whatever the mix of character widths, a cut never splits one.
  for (size_t lead = 0; lead < 4; ++lead) {
    // The repeated group is 2 + 3 + 4 = 9 bytes long. Zero to three leading bytes and number
    // suffixes of different lengths move the cut to different places inside it.
    const std::string name = std::string(lead, 'x') + testing::repeated("é中😀", 40) + ".mp4";
    for (int i : {0, 1, 10, 999}) {
      const std::string got = dlFreeNameCandidate(name, i);
      EXPECT_LE(got.size(), kDlMaxNameBytes);
      EXPECT_TRUE(wholeUtf8(got)) << lead << " " << i;
      EXPECT_EQ(got.substr(got.size() - 4), ".mp4");
    }
  }
}

TEST(FreeName, ALongNameIsFreeUnderItsCutFormOnARealFolder) {
  TempDir d;
  const std::string name = testing::repeated("长", 120) + ".mp4";  // 364 bytes
  auto first = predictFreeName(d.path(), name);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(*first, dlFreeNameCandidate(name, 0));
  writeFile(d / *first, "x");  // the file system takes it
  // The number needs four bytes of the room, so the second name keeps 81 characters where the
  // first kept 82: 243 + 3 + 4 + 4 = 254 bytes.
  auto second = predictFreeName(d.path(), name);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(*second, dlFreeNameCandidate(name, 1));
}

TEST(FreeName, APathPastTheSystemLimitFailsAtOnceAsNameTooLong) {
  TempDir d;
  // A folder whose path leaves 40 bytes before PATH_MAX.
  std::filesystem::path deep = d.path();
  // Each step adds a separator and at most 200 bytes, so no single component passes the name limit
  // and only the whole path grows long. The condition leaves room for at least one letter after
  // the separator.
  while (deep.string().size() + 1 < PATH_MAX - 40)
    deep /= std::string(std::min<size_t>(PATH_MAX - 40 - deep.string().size() - 1, 200), 'd');
  std::filesystem::create_directories(deep);
  // The name has 42 bytes, and with its separator it needs 43 where about 40 are left. A number
  // would only lengthen the path, so trying further candidates could not help.
  auto r = predictFreeName(deep, "a-name-of-more-than-forty-bytes-in-all.mp4");
  ASSERT_FALSE(r);
  EXPECT_TRUE(dlIsNameTooLong(r.error()));
  EXPECT_EQ(r.error().message(),
            "文件名或路径过长，超出文件系统允许的长度: " +
                (deep / "a-name-of-more-than-forty-bytes-in-all.mp4").string());
  // A short name still fits there.
  auto shortName = predictFreeName(deep, "v.mp4");
  ASSERT_TRUE(shortName) << shortName.error().message();
  EXPECT_EQ(*shortName, "v.mp4");
  // Other failures to look are no such thing.
  EXPECT_FALSE(dlIsNameTooLong(Error::fromErrno(EACCES)));
  // A message that merely says the name is too long does not count, so the test cannot rest on
  // such wording alone.
  EXPECT_FALSE(dlIsNameTooLong(Error::make("文件名过长")));
}

}  // namespace
}  // namespace velmora::core
