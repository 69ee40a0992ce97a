// Downloads from Debian's nginx: how many connections each size and chunk
// setting uses, and that every file arrives intact with nothing left behind.
#include <gtest/gtest.h>

#include "core/client.hpp"
#include "dl_test_support.hpp"
#include "localserver/json_text.hpp"
#include "support/local_service.hpp"
#include "support/nginx_server.hpp"
#include "support/time_scale.hpp"

namespace velmora::core {
namespace {

using testing::DownloadTestEnv;
using testing::NginxAccess;
using testing::NginxServer;
using testing::RecordingSink;
using testing::TempDir;

// The source files, their checksums and one nginx are shared by the whole suite; the save folder,
// the sink and the client are new for each test. Most tests go through fetch(), which downloads
// under a fresh alias and returns the GETs logged for it.
class NginxDownload : public ::testing::Test {
 protected:
  // Returning early leaves nginx_ null, which SetUp() takes as the sign to skip each test. The
  // sizes 5'242'880 and 5'242'881 are 5 MiB and one byte more, the two sides of the limit for
  // splitting. The size also seeds the pattern, so the files differ in content.
  static void SetUpTestSuite() {
    if (!testing::nginxAvailable()) return;
    root_ = new TempDir();
    for (auto [name, size] : {std::pair{"exact5m.bin", 5'242'880},
                              {"over5m.bin", 5'242'881},
                              {"tenm.bin", 10'000'003},
                              {"six.bin", 6'000'000}}) {
      std::string bytes =
          testing::patternBytes(static_cast<size_t>(size), static_cast<uint32_t>(size));
      testing::writeFile(root_->path() / name, bytes);
      (*sums_)[name] = testing::sha256Hex(bytes);
    }
    nginx_ = new NginxServer(root_->path());
  }
  static void TearDownTestSuite() {
    // The server goes before the folder it serves from. Both pointers are null when nginx is not
    // installed, and deleting null does nothing.
    delete nginx_;
    delete root_;
    nginx_ = nullptr;
    root_ = nullptr;
  }
  void SetUp() override {
    if (!nginx_) GTEST_SKIP() << "nginx is not installed";
  }

  // A fresh name for a source file, so that this test's log lines are its own
  // (nginx may write a line of the previous test late).
  std::string alias(const std::string& name) {
    std::string fresh = std::to_string(++aliases_) + "-" + name;
    // A hard link gives the same bytes a second name without copying megabytes, and the checksum
    // carries over. The counter is static because the links stay in the shared folder, where a
    // repeated name would make the call fail.
    std::filesystem::create_hard_link(root_->path() / name, root_->path() / fresh);
    (*sums_)[fresh] = (*sums_)[name];
    return fresh;
  }

  // The GETs nginx logged for uri, once n requests (HEAD included) arrived.
  std::vector<NginxAccess> gets(const std::string& uri, size_t n) {
    // Polls because a log line can appear after the client already has its answer. The list is
    // rebuilt on each round, since the log is matched from its start. At the deadline it returns
    // what was found, and the caller's count check then fails.
    std::vector<NginxAccess> mine;
    for (auto deadline =
             std::chrono::steady_clock::now() + testing::budget(std::chrono::seconds(10));
         ;) {
      mine.clear();
      for (const auto& a : nginx_->accessLog())
        if (a.uri == uri) mine.push_back(a);
      if (mine.size() >= n || std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::vector<NginxAccess> out;
    for (const auto& a : mine)
      if (a.method == "GET") out.push_back(a);
    return out;
  }

  // Downloads name and checks the file, the folder and the registry.
  std::vector<NginxAccess> fetch(const std::string& source, int64_t chunks, size_t expectedGets) {
    const std::string name = alias(source);
    auto path = client_.Download(
        {"t-" + name, nginx_->url("/" + name), env_.saveDir.string(), name, {}, chunks});
    EXPECT_TRUE(path) << path.error().message();
    // ASSERT_TRUE cannot be used in a function that returns a value, so the failure is recorded
    // above and the empty result ends the helper.
    if (!path) return {};
    EXPECT_EQ(testing::sha256File(*path), (*sums_)[name]);
    EXPECT_EQ(testing::namesIn(env_.saveDir), std::vector<std::string>{name});
    EXPECT_EQ(*path, (env_.saveDir / name).string());
    EXPECT_EQ(env_.registryText(), "");
    auto progress = sink_.progressOf("t-" + name);
    EXPECT_FALSE(progress.empty());
    if (!progress.empty()) {
      EXPECT_EQ(progress.back(), 100);
    }
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    // Clears the folder so that a second fetch() in the same test again finds only its own file
    // there.
    std::filesystem::remove(*path);
    return gets("/" + name, 1 + expectedGets);  // the HEAD and the GETs
  }

  // The log shows "-" as the range of a request that carried no Range header.
  static size_t rangedCount(const std::vector<NginxAccess>& g) {
    return static_cast<size_t>(
        std::count_if(g.begin(), g.end(), [](auto& a) { return a.range != "-"; }));
  }

  DownloadTestEnv env_;
  RecordingSink sink_;
  Client client_{sink_};
  static inline int aliases_ = 0;
  static TempDir* root_;
  static NginxServer* nginx_;
  static std::map<std::string, std::string>* sums_;
};

TempDir* NginxDownload::root_ = nullptr;
NginxServer* NginxDownload::nginx_ = nullptr;
std::map<std::string, std::string>* NginxDownload::sums_ = new std::map<std::string, std::string>();

// Four chunks are asked for, but at exactly 5 MiB the size decides: one plain GET, answered with
// 200 instead of 206.
TEST_F(NginxDownload, FiveMebibytesGoOverOneConnectionEvenWithRanges) {
  auto g = fetch("exact5m.bin", 4, 1);
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0].range, "-");
  EXPECT_EQ(g[0].status, 200);
}

TEST_F(NginxDownload, OneByteMoreUsesFourRanges) {
  auto g = fetch("over5m.bin", 0, 4);
  ASSERT_EQ(g.size(), 4u);
  EXPECT_EQ(rangedCount(g), 4u);
  for (auto& a : g) EXPECT_EQ(a.status, 206);
}

TEST_F(NginxDownload, TenMillionAndThreeBytesInFourChunksUseTheExactRanges) {
  // 10'000'003 divided by 4 is 2'500'000 with 3 left over, and the last range takes the rest:
  // 7500000 to 10000002 is 2'500'003 bytes.
  auto g = fetch("tenm.bin", 4, 4);
  std::vector<std::string> ranges;
  for (auto& a : g) ranges.push_back(a.range);
  // The connections may be logged in any order. Sorting as text gives the numeric order here
  // because the first digits 0, 2, 5 and 7 differ.
  std::sort(ranges.begin(), ranges.end());
  EXPECT_EQ(ranges, (std::vector<std::string>{"bytes=0-2499999", "bytes=2500000-4999999",
                                              "bytes=5000000-7499999", "bytes=7500000-10000002"}));
}

TEST_F(NginxDownload, ChunkSettingsGiveTheirConnectionCounts) {
  struct Case {
    int64_t chunks;
    size_t ranged;
  };
  // Zero and negative settings fall back to four connections, 25 is held to ten, and 2 is taken as
  // it is.
  for (auto c : {Case{0, 4}, Case{-3, 4}, Case{25, 10}, Case{2, 2}}) {
    SCOPED_TRACE(c.chunks);
    auto g = fetch("six.bin", c.chunks, c.ranged);
    EXPECT_EQ(g.size(), c.ranged);
    EXPECT_EQ(rangedCount(g), c.ranged);
  }
}

// At 6'000'000 bytes the file is large enough to split, so here the setting alone keeps it to one
// request.
TEST_F(NginxDownload, OneChunkAlwaysMeansOneConnection) {
  auto g = fetch("six.bin", 1, 1);
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0].range, "-");
}

TEST_F(NginxDownload, LocalMethodWithoutChunksUsesFourAndMatchesKeysInAnyCase) {
  localserver::ServerOptions o;
  o.token = "tok";
  o.dist = testing::samplePages();
  testing::LocalService svc(std::move(o));
  const std::string name = alias("six.bin");
  nlohmann::ordered_json body{{"taskid", "via-method"},
                              {"url", nginx_->url("/" + name)},
                              {"SAVEDIR", env_.saveDir.string()},
                              {"filename", "six.bin"}};
  auto c = svc.client();
  // The reply carries the final path, so it comes only once the download is done; the read timeout
  // has to cover the whole transfer.
  c->set_read_timeout(testing::budget(std::chrono::seconds(60)));
  auto res = c->Post("/local/Download", {{"Authorization", "Bearer tok"}}, body.dump(),
                     "application/json");
  ASSERT_TRUE(res);
  // ordered_json keeps "ok" before "data", which lets the body be compared as text.
  nlohmann::ordered_json expected{{"ok", true}, {"data", (env_.saveDir / "six.bin").string()}};
  EXPECT_EQ(res->body, expected.dump());
  EXPECT_EQ(testing::sha256File(env_.saveDir / "six.bin"), (*sums_)["six.bin"]);
  // Five requests are awaited, the HEAD and four ranged GETs.
  EXPECT_EQ(rangedCount(gets("/" + name, 5)), 4u);
}

TEST_F(NginxDownload, TwoTasksIntoOneNameEndUnderTwoNames) {
  std::string bytes = testing::readFile(root_->path() / "six.bin");
  testing::writeFile(env_.saveDir / "name.mp4", "already here");
  // Both start as errors, so the check after the joins cannot pass on a result that was never set.
  Result<std::string> a = fail(Error::make("unset")), b = a;
  // One task uses ranges and the other a single connection. Each thread writes only its own
  // result, and both are read after the joins.
  std::thread ta([&] {
    a = client_.Download({"ta", nginx_->url("/six.bin"), env_.saveDir.string(), "name.mp4", {}, 3});
  });
  std::thread tb([&] {
    b = client_.Download({"tb", nginx_->url("/six.bin"), env_.saveDir.string(), "name.mp4", {}, 1});
  });
  ta.join();
  tb.join();
  ASSERT_TRUE(a && b);
  // Which task gets which number depends on timing, so only the set of names is checked. The
  // existing file keeps its name and content.
  EXPECT_EQ(testing::namesIn(env_.saveDir),
            (std::vector<std::string>{"name (1).mp4", "name (2).mp4", "name.mp4"}));
  EXPECT_EQ(testing::readFile(env_.saveDir / "name.mp4"), "already here");
  EXPECT_EQ(testing::sha256File(*a), (*sums_)["six.bin"]);
  EXPECT_EQ(testing::sha256File(*b), (*sums_)["six.bin"]);
  EXPECT_EQ(env_.registryText(), "");
}

}  // namespace
}  // namespace velmora::core
