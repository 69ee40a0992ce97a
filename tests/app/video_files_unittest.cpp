// Finding video files in a folder tree.
#include "app/video_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>

namespace velmora::app {
namespace {

namespace fs = std::filesystem;

// A folder tree of a test's own, removed with the object. Paths are returned as root joined with
// the relative name, the form collectVideoFiles gives when started from root(), so they compare as
// plain strings.
class TempTree {
 public:
  TempTree() {
    std::string pattern = (fs::temp_directory_path() / "velmora-videos-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
  }
  ~TempTree() {
    std::error_code ec;
    // A test may have taken all rights from a folder, and then it could be neither listed nor
    // emptied. The walk yields a folder before entering it, so its rights are back in time.
    // nofollow keeps the change off the targets of links, which may lie outside the tree.
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto& e : fs::recursive_directory_iterator(root_, ec))
      fs::permissions(e.path(), fs::perms::owner_all,
                      fs::perm_options::add | fs::perm_options::nofollow, ec);
    fs::remove_all(root_, ec);
  }
  const fs::path& root() const { return root_; }
  std::string file(const std::string& rel) const {
    fs::path p = root_ / rel;
    fs::create_directories(p.parent_path());
    // One byte is enough: the tests go by names, not by content.
    std::ofstream(p) << "x";
    return p.string();
  }
  std::string dir(const std::string& rel) const {
    fs::create_directories(root_ / rel);
    return (root_ / rel).string();
  }

 private:
  fs::path root_;
};

// Only the last suffix counts, so "a.txt.mkv" is a video and "a.mp4.txt" is not. A name that is
// nothing but the suffix, ".mp4", counts too, while "mp4" without the dot does not.
TEST(VideoFileName, KindsAreMp4MovMkvInAnyCase) {
  struct Case {
    const char* name;
    bool video;
  };
  const Case cases[] = {
      {"a.mp4", true},      {"a.MP4", true},     {"a.Mov", true},   {"a.mkv", true},
      {"a.mp4.txt", false}, {"a.txt.mkv", true}, {"mp4", false},    {"a.", false},
      {"a.mpeg4", false},   {".mp4", true},      {"a.webm", false}, {"a.m4v", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isVideoFileName(c.name), c.video) << c.name;
}

TEST(CollectVideoFiles, KeepsVideosInWalkOrderAndSkipsFoldersNamedLikeVideos) {
  TempTree t;
  std::string a = t.file("a.MP4");
  std::string b = t.file("sub/b.mkv");
  t.file("c.txt");
  t.dir("d.mp4");
  EXPECT_EQ(collectVideoFiles(t.root().string()), (std::vector<std::string>{a, b}));
}

// Names compare by byte value, not by a locale's rules: 'B' is 0x42 and 'a' is 0x61. The files are
// created in another order than expected, so creation order can't pass by chance.
TEST(CollectVideoFiles, WalksDepthFirstWithNamesInByteOrder) {
  TempTree t;
  std::string upper = t.file("B.mov");       // 'B' sorts before 'a'
  std::string nested = t.file("a/z.mp4");    // the folder a is walked before b.mp4
  std::string deeper = t.file("a/y/x.mkv");  // y before z.mp4
  std::string after = t.file("b.mp4");
  EXPECT_EQ(collectVideoFiles(t.root().string()),
            (std::vector<std::string>{upper, deeper, nested, after}));
}

TEST(CollectVideoFiles, AFolderWithoutVideosGivesAnEmptyList) {
  TempTree t;
  t.file("notes.txt");
  t.dir("empty");
  EXPECT_TRUE(collectVideoFiles(t.root().string()).empty());
  // A missing folder gives the same empty list as an empty one, not an error.
  EXPECT_TRUE(collectVideoFiles((t.root() / "missing").string()).empty());
}

TEST(CollectVideoFiles, DoesNotFollowSymbolicLinksToFolders) {
  TempTree outside;
  outside.file("far.mp4");
  TempTree t;
  std::string own = t.file("own.mp4");
  fs::create_directory_symlink(outside.root(), t.root() / "link");
  // A link whose own name is a video name is an entry like a file: kept, not entered.
  fs::create_directory_symlink(outside.root(), t.root() / "linked.mkv");
  // far.mp4 must not appear under either link. "linked.mkv" comes first as 'l' sorts before 'o'.
  EXPECT_EQ(collectVideoFiles(t.root().string()),
            (std::vector<std::string>{(t.root() / "linked.mkv").string(), own}));
}

TEST(CollectVideoFiles, SkipsUnreadableFoldersAndGoesOn) {
  if (geteuid() == 0) GTEST_SKIP() << "the superuser reads every folder";
  TempTree t;
  t.file("closed/inside.mp4");
  std::string later = t.file("z.mp4");
  // With no rights left the folder can't be listed; z.mp4 comes after it in the walk and so proves
  // that the walk went on. TempTree's destructor gives the rights back.
  fs::permissions(t.root() / "closed", fs::perms::none);
  EXPECT_EQ(collectVideoFiles(t.root().string()), (std::vector<std::string>{later}));
}

// The host may be empty or localhost in any case. Broken escapes such as "%zz" or a cut-off "%2"
// refuse the whole address, and so does "%00", since a zero byte would end the path early in
// system calls.
TEST(FileURIToPath, DecodesLocalFileURIsAndRefusesTheRest) {
  struct Case {
    const char* uri;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"file:///home/u/a.mp4", "/home/u/a.mp4"},
      {"file:///home/u/my%20clip.mp4", "/home/u/my clip.mp4"},
      {"file:///home/u/%E8%A7%86%E9%A2%91.mov", "/home/u/\xE8\xA7\x86\xE9\xA2\x91.mov"},
      {"file://localhost/tmp/a.mkv", "/tmp/a.mkv"},
      {"FILE://LocalHost/tmp/a.mkv", "/tmp/a.mkv"},
      {"file:///tmp/100%25.mp4", "/tmp/100%.mp4"},
      {"file:///tmp/a%3Fb.mp4", "/tmp/a?b.mp4"},
      {"file:///tmp/", "/tmp/"},
      {"file://otherhost/tmp/a.mp4", std::nullopt},
      {"http://127.0.0.1/a.mp4", std::nullopt},
      {"file:a.mp4", std::nullopt},
      {"file://", std::nullopt},
      {"file:///tmp/%zz.mp4", std::nullopt},
      {"file:///tmp/a%2", std::nullopt},
      {"file:///tmp/a%00.mp4", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(fileURIToPath(c.uri), c.path) << c.uri;
}

// Percent-encodes every byte outside the unreserved set and "/", as file managers do.
std::string fileURI(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out = "file://";
  // unsigned char matters: bytes of UTF-8 text are above 127, and as negative values they would
  // break isalnum and the index below. 0xE8 splits into 14 and 8 and becomes "%E8".
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

TEST(DroppedVideoPaths, KeepsVideosAndFolderVideosInDropOrderOnce) {
  TempTree t;
  std::string blank = t.file("my clip.MP4");
  std::string chinese = t.file("\xE8\xA7\x86\xE9\xA2\x91.mov");
  std::string inFolder1 = t.file("folder/b.mkv");
  std::string inFolder2 = t.file("folder/sub/a.mp4");
  std::string text = t.file("notes.txt");
  t.file("folder/readme.txt");
  const std::vector<std::string> uris = {
      fileURI(chinese),
      "http://example.com/x.mp4",
      fileURI(t.root().string() + "/folder"),
      fileURI(text),
      "file:///tmp/%zz.mp4",
      fileURI(t.root().string() + "/missing.mp4"),
      fileURI(blank),
      "file://localhost" + fileURI(inFolder1).substr(7),  // already listed through its folder
  };
  // The folder's videos take the folder's place in the drop order: b.mkv, then sub/a.mp4. The last
  // address names b.mkv again and adds nothing.
  EXPECT_EQ(droppedVideoPaths(uris),
            (std::vector<std::string>{chinese, inFolder1, inFolder2, blank}));
}

// Covers no addresses at all, then a file of another kind, an empty folder and a web address
// together.
TEST(DroppedVideoPaths, NothingUsableGivesAnEmptyList) {
  TempTree t;
  std::string text = t.file("a.txt");
  t.dir("empty");
  EXPECT_TRUE(droppedVideoPaths({}).empty());
  EXPECT_TRUE(droppedVideoPaths({fileURI(text), fileURI(t.root().string() + "/empty"),
                                 "https://www.douyin.com/video/1"})
                  .empty());
}

}  // namespace
}  // namespace velmora::app
