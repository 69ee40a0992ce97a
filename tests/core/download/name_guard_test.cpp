// What a download's commit does with names the file system cannot hold and
// with temporary paths that only look registered: long names are cut to fit,
// a folder too deep for any name ends the task with its temporary file gone,
// and a later commit renames only the file in the folder it was registered in.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>

#include "core/client.hpp"
#include "core/download/naming.hpp"
#include "core/download/tmp_registry.hpp"
#include "core/util/uuid.hpp"
#include "dl_test_support.hpp"
#include "support/fault_server.hpp"

namespace velmora::core {
namespace {

namespace fs = std::filesystem;
using testing::DownloadTestEnv;
using testing::FaultServer;
using testing::RecordingSink;
using Names = std::vector<std::string>;

// A folder under root whose own path is `length` bytes long.
fs::path folderOfLength(const fs::path& root, size_t length) {
  fs::path p = root;
  while (p.string().size() + 1 < length) {
    const size_t left = length - p.string().size() - 1;
    p /= std::string(std::min<size_t>(left, 200), 'd');
  }
  fs::create_directories(p);
  return p;
}

class NameGuard : public ::testing::Test {
 protected:
  void TearDown() override { dlCloseIdleConnections(); }

  DownloadTestEnv env_;
  RecordingSink sink_;
  Client client_{sink_};
  FaultServer server_;
};

// One transfer of each kind: a small body goes over one connection, a large
// one over ranges.
struct Transfer {
  const char* label;
  size_t bytes;
};
constexpr Transfer kTransfers[] = {{"single", 70'000}, {"ranges", 6u * 1024 * 1024}};

TEST_F(NameGuard, NamesLongerThanTheFileSystemTakesAreCutToFitAndStillNumbered) {
  const std::string body = testing::patternBytes(70'000, 3);
  server_.serve("/v", body);
  // 300 bytes of title: the pages' budget does not cover every field.
  const std::string name = testing::repeated("标题", 50) + ".mp4";
  std::vector<std::string> finals;
  for (const char* id : {"a", "b"}) {
    auto r = client_.Download({id, server_.url("/v"), env_.saveDir.string(), name, {}, 4});
    ASSERT_TRUE(r) << r.error().message();
    finals.push_back(fs::path(*r).filename().string());
    EXPECT_EQ(testing::readFile(*r), body);
  }
  EXPECT_EQ(finals[0], dlFreeNameCandidate(name, 0));
  EXPECT_EQ(finals[1], dlFreeNameCandidate(name, 1));
  for (const auto& f : finals) {
    EXPECT_LE(f.size(), kDlMaxNameBytes) << f;
    EXPECT_EQ(f.rfind(testing::repeated("标题", 10), 0), 0u) << f;
  }
  EXPECT_NE(finals[1].find("… (1).mp4"), std::string::npos) << finals[1];
  Names expected = finals;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(testing::namesIn(env_.saveDir), expected);
  EXPECT_EQ(env_.registryText(), "");
}

TEST_F(NameGuard, AFolderTooDeepForTheNameEndsTheTaskAndRemovesItsTemporaryFile) {
  // The temporary file (a 36-byte name) fits; the final path passes PATH_MAX.
  const fs::path deep = folderOfLength(env_.root.path(), PATH_MAX - 80);
  const std::string name = std::string(120, 'n') + ".mp4";
  const std::string target = (deep / name).string();
  for (const auto& t : kTransfers) {
    SCOPED_TRACE(t.label);
    const std::string path = std::string("/") + t.label;
    server_.serve(path, testing::patternBytes(t.bytes, 9));
    auto r = client_.Download({t.label, server_.url(path), deep.string(), name, {}, 4});
    ASSERT_FALSE(r);
    // Not the commit form: the pages would offer to retry a rename that cannot succeed.
    EXPECT_EQ(r.error().message(), "FS|文件名或路径过长，超出文件系统允许的长度: " + target);
    EXPECT_EQ(testing::namesIn(deep), Names{});
    EXPECT_EQ(env_.registryText(), "");
  }
}

TEST_F(NameGuard, CommitDownloadOnlyRefusingATooLongNameRemovesTheTemporaryFile) {
  const fs::path deep = folderOfLength(env_.root.path(), PATH_MAX - 80);
  const std::string id = *newUUIDv6();
  testing::writeFile(deep / id, "payload");
  tmpRegAdd(id, deep.string());
  const std::string name = std::string(120, 'n') + ".mp4";
  auto r = client_.CommitDownloadOnly((deep / id).string(), name);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "FS|文件名或路径过长，超出文件系统允许的长度: " + (deep / name).string());
  EXPECT_EQ(testing::namesIn(deep), Names{});
  EXPECT_EQ(env_.registryText(), "");
}

TEST_F(NameGuard, CommitDownloadOnlyRenamesOnlyInTheRegisteredFolder) {
  const fs::path mine = env_.saveDir;
  const fs::path other = env_.root.path() / "other";
  fs::create_directories(other / "save");
  fs::create_directories(other / "x");
  fs::create_directory_symlink(other / "x", env_.root.path() / "link");
  const std::string id = *newUUIDv6();
  testing::writeFile(mine / id, "downloaded");
  tmpRegAdd(id, mine.string());
  // Files that carry the registered identifier elsewhere: not ours to rename.
  testing::writeFile(other / id, "someone else's");
  testing::writeFile(other / "save" / id, "behind a link");

  const std::string dir = mine.string();
  const std::string refused[] = {
      (other / id).string(),
      // Reads as the registered folder, leads into other/save through the link.
      (env_.root.path() / "link" / ".." / "save" / id).string(),
      "save/" + id,
  };
  for (const auto& path : refused) {
    auto r = client_.CommitDownloadOnly(path, "v.mp4");
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error().message(), "UNKNOWN|临时文件路径无效: " + path);
  }
  EXPECT_EQ(testing::readFile(other / id), "someone else's");
  EXPECT_EQ(testing::readFile(other / "save" / id), "behind a link");
  Names untouched{id, "save", "x"};
  std::sort(untouched.begin(), untouched.end());
  EXPECT_EQ(testing::namesIn(other), untouched);

  // The registered folder written with a doubled or trailing separator is the same folder.
  auto ok = client_.CommitDownloadOnly(dir + "//" + id, "v.mp4");
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(testing::readFile(mine / "v.mp4"), "downloaded");
  EXPECT_EQ(env_.registryText(), "");
}

TEST(TmpRegistryFolder, AnIdentifierCountsOnlyWithTheFolderItWasRegisteredWith) {
  DownloadTestEnv env;
  const std::string id = *newUUIDv6();
  tmpRegAdd(id, "/data/save");
  tmpRegAdd(id, "/data/two/");
  struct Case {
    const char* dir;
    bool registered;
  };
  const Case cases[] = {
      {"/data/save", true},    {"/data/save/", true},   {"/data//save", true},
      {"/data/two", true},     {"/data/two//", true},   {"/data", false},
      {"/data/save/x", false}, {"/data/./save", false}, {"/data/x/../save", false},
      {"data/save", false},    {"/data/saves", false},  {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(tmpRegHasIn(id, c.dir), c.registered) << c.dir;
  EXPECT_FALSE(tmpRegHasIn(*newUUIDv6(), "/data/save"));
}

}  // namespace
}  // namespace velmora::core
