// Connections that differ: a trickling or silent range is taken over, a
// slow range is split, a connection cap is worked around, and a uniform
// server sees exactly the first layout. Every byte is written once.
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <regex>
#include <set>

#include "core/client.hpp"
#include "core/download/engine_internal.hpp"
#include "dl_test_support.hpp"
#include "support/fault_server.hpp"
#include "support/nginx_server.hpp"
#include "support/time_scale.hpp"

namespace velmora::core {
namespace {

using namespace std::chrono_literals;
using testing::DownloadTestEnv;
using testing::Fault;
using testing::FaultServer;
using testing::LogLines;
using testing::NginxAccess;
using testing::NginxExtra;
using testing::NginxServer;
using testing::RecordingPause;
using testing::RecordingSink;
using testing::TempDir;

constexpr int64_t MiB = 1024 * 1024;

// Every write of a chunked transfer, to show the bytes were written once each.
class WriteLog {
 public:
  std::function<void(int64_t, size_t)> fn() {
    return [this](int64_t offset, size_t n) {
      std::lock_guard lk(mu_);
      writes_.emplace_back(offset, static_cast<int64_t>(n));
    };
  }
  // Empty when the writes cover [0, size) exactly once; else the first fault.
  std::string faultAgainst(int64_t size) const {
    std::lock_guard lk(mu_);
    auto w = writes_;
    std::sort(w.begin(), w.end());
    int64_t at = 0;
    for (auto [offset, n] : w) {
      if (offset < at) return "byte " + std::to_string(offset) + " written twice";
      if (offset > at)
        return "bytes " + std::to_string(at) + "-" + std::to_string(offset - 1) + " never written";
      at = offset + n;
    }
    return at == size ? "" : "written up to " + std::to_string(at) + " of " + std::to_string(size);
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::pair<int64_t, int64_t>> writes_;
};

// Thresholds scaled to small files and short tests.
DlStealTuning quickTuning() {
  DlStealTuning t;
  t.minSplitBytes = 1 * MiB;
  t.minFinishAway = 200ms;
  t.slowFor = testing::budget(1s);
  t.stallFor = testing::budget(1s);
  t.speedWindow = 400ms;
  t.idleRecheck = 20ms;
  return t;
}

class StealDownload : public ::testing::Test {
 protected:
  void SetUp() override { setTuning(quickTuning()); }
  void TearDown() override { dlCloseIdleConnections(); }

  void setTuning(DlStealTuning tuning) {
    DlTiming t;
    t.retryPause = pause_.fn();
    t.progressTick = 20ms;
    t.steal = tuning;
    t.onChunkWrite = writes_.fn();
    client_.downloads().setTiming(t);
  }

  Result<std::string> download(const std::string& url, int64_t chunks) {
    return client_.Download({"task", url, env_.saveDir.string(), "v.mp4", {}, chunks});
  }

  std::vector<std::string> rangesOf(const std::string& path) {
    std::vector<std::string> out;
    for (const auto& r : server_.requestsFor(path))
      if (r.method == "GET") {
        auto it = r.headers.find("Range");
        out.push_back(it == r.headers.end() ? "-" : it->second);
      }
    return out;
  }

  // Progress rose, stayed within 100 and counted every byte once.
  void expectProgressCountedOnce(int64_t size) {
    auto events = sink_.eventsOf("task");
    ASSERT_FALSE(events.empty());
    for (size_t i = 1; i < events.size(); ++i) {
      EXPECT_LE(events[i - 1].progress, events[i].progress);
      EXPECT_LE(events[i - 1].bytes, events[i].bytes);
    }
    for (const auto& e : events) {
      EXPECT_LE(e.progress, 100);
      EXPECT_LE(e.bytes, size);
      EXPECT_EQ(e.total, size);
    }
    EXPECT_EQ(events.back().progress, 100);
    EXPECT_EQ(events.back().bytes, size);
  }

  void expectOnly(const std::vector<std::string>& names) {
    EXPECT_EQ(testing::namesIn(env_.saveDir), names);
    EXPECT_EQ(env_.registryText(), "");
  }

  DownloadTestEnv env_;
  RecordingSink sink_;
  Client client_{sink_};
  RecordingPause pause_;
  WriteLog writes_;
  FaultServer server_;
  LogLines log_;
};

Fault trickle() {
  return testing::faultWith([](Fault& f) { f.bytesPerSecond = 1000; });
}

// Script: the HEAD, then one first range request slowed by `first`, the other
// first requests as they are, then `later` for every request after them.
void scriptFirstRanges(FaultServer& s, const std::string& path, int chunks, Fault first,
                       std::optional<Fault> later = std::nullopt) {
  s.fault(path, Fault{}, 1);
  s.fault(path, std::move(first), 1);
  s.fault(path, Fault{}, chunks - 1);
  if (later) s.fault(path, *later);
}

TEST_F(StealDownload, TricklingRangeIsTakenOverNotWaitedFor) {
  const int64_t size = 24 * MiB;
  const std::string body = testing::patternBytes(size, 31);
  server_.serve("/t", body);
  scriptFirstRanges(server_, "/t", 4, trickle());
  auto t0 = std::chrono::steady_clock::now();
  auto path = download(server_.url("/t"), 4);
  ASSERT_TRUE(path) << path.error().message();
  // At 1,000 B/s its 6 MiB would take well over an hour, and its attempt limit is 10 minutes.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, testing::budget(60s));
  EXPECT_EQ(testing::sha256File(*path), testing::sha256Hex(body));
  EXPECT_EQ(writes_.faultAgainst(size), "");
  expectProgressCountedOnce(size);
  EXPECT_GT(rangesOf("/t").size(), 4u);
  // The trickling request was abandoned long before its end.
  auto served = server_.served("/t");
  ASSERT_GE(served.size(), 5u);
  size_t cut = 0;
  for (const auto& s : served) cut += s.sent < 6u * MiB / 2 ? 1 : 0;
  EXPECT_GE(cut, 1u);
  EXPECT_TRUE(log_.containing("回退单连接下载").empty());
  expectOnly({"v.mp4"});
}

TEST_F(StealDownload, SilentRangeIsRequestedAgainByAFreeConnection) {
  const int64_t size = 12 * MiB;
  const std::string body = testing::patternBytes(size, 32);
  server_.serve("/q", body);
  scriptFirstRanges(server_, "/q", 4, testing::faultWith([](Fault& f) { f.silent = true; }));
  auto path = download(server_.url("/q"), 4);
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(testing::sha256File(*path), testing::sha256Hex(body));
  EXPECT_EQ(writes_.faultAgainst(size), "");
  // The silent range was asked for again, whole, by another connection.
  // The request after the HEAD is the one left silent.
  auto reqs = server_.requestsFor("/q");
  ASSERT_GE(reqs.size(), 6u);
  const std::string silent = reqs[1].headers.find("Range")->second;
  std::map<std::string, int> asked;
  for (const auto& r : rangesOf("/q")) ++asked[r];
  for (const auto& r : dlPlanRanges(size, 4)) EXPECT_GE(asked[dlRangeHeaderValue(r)], 1);
  EXPECT_GE(asked[silent], 2) << silent;
  EXPECT_TRUE(pause_.pauses().empty());
  expectOnly({"v.mp4"});
}

TEST_F(StealDownload, CancelDuringAStealLeavesNothingBehind) {
  server_.serve("/c", testing::patternBytes(24 * MiB, 33));
  scriptFirstRanges(server_, "/c", 4, trickle(), trickle());
  auto f = std::async(std::launch::async, [&] { return download(server_.url("/c"), 4); });
  // The HEAD, the four first ranges and a request for bytes taken over.
  const auto deadline = std::chrono::steady_clock::now() + testing::budget(20s);
  while (server_.requestsFor("/c").size() < 6 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  ASSERT_GE(server_.requestsFor("/c").size(), 6u);
  auto t0 = std::chrono::steady_clock::now();
  client_.CancelDownloadByID("task");
  auto r = f.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "CANCELLED|下载已取消");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, testing::tightBudget(1s));
  for (const auto& range : rangesOf("/c")) EXPECT_NE(range, "-");  // no fallback
  EXPECT_TRUE(log_.lines().empty());
  expectOnly({});
}

TEST_F(StealDownload, WholeBodyForATakenOverRangeFallsBackLikeARejectedRange) {
  const int64_t size = 24 * MiB;
  const std::string body = testing::patternBytes(size, 34);
  server_.serve("/w", body);
  scriptFirstRanges(server_, "/w", 4, trickle(),
                    testing::faultWith([](Fault& f) { f.ignoreRange = true; }));
  auto path = download(server_.url("/w"), 4);
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(testing::sha256File(*path), testing::sha256Hex(body));
  EXPECT_TRUE(pause_.pauses().empty());
  EXPECT_EQ(log_.containing("[download] 分片下载失败，回退单连接下载: 服务器拒绝 Range "
                            "分片下载（首轮请求服务器返回完整内容）")
                .size(),
            1u);
  auto ranges = rangesOf("/w");
  EXPECT_EQ(std::count(ranges.begin(), ranges.end(), "-"), 1);  // the one-connection fallback
  EXPECT_GE(ranges.size(), 6u);
  expectOnly({"v.mp4"});
}

TEST_F(StealDownload, ProgressCarriesBytesAndTotalAfterTheTwoMembers) {
  const int64_t size = 8 * MiB + 3;
  server_.serve("/p", testing::patternBytes(size, 35));
  ASSERT_TRUE(download(server_.url("/p"), 2));
  expectProgressCountedOnce(size);
  for (const auto& e : sink_.eventsOf("task"))
    EXPECT_EQ(e.progress, dlProgressPercent(e.bytes, e.total));
  const std::regex shape(
      R"(dl:progress \{"taskID":"task","progress":\d+,"bytes":\d+,"total":8388611\})");
  for (const auto& t : sink_.payloadTexts()) EXPECT_TRUE(std::regex_match(t, shape)) << t;

  // One connection without a known length: -1 until the final event, which has the bytes.
  server_.serve("/u", std::string(70'000, 'u'));
  server_.fault("/u", testing::faultWith([](Fault& f) { f.status = 405; }), 1);
  server_.fault("/u", testing::faultWith([](Fault& f) { f.omitContentLength = true; }), 1);
  ASSERT_TRUE(client_.Download({"u", server_.url("/u"), env_.saveDir.string(), "u.mp4", {}, 4}));
  auto u = sink_.eventsOf("u");
  ASSERT_EQ(u.size(), 1u);
  EXPECT_EQ(u[0].progress, 100);
  EXPECT_EQ(u[0].bytes, 70'000);
  EXPECT_EQ(u[0].total, -1);

  // One connection with a length: every event's bytes against it.
  server_.serve("/k", std::string(300'000, 'k'));
  ASSERT_TRUE(client_.Download({"k", server_.url("/k"), env_.saveDir.string(), "k.mp4", {}, 1}));
  auto k = sink_.eventsOf("k");
  ASSERT_GE(k.size(), 2u);
  for (const auto& e : k) {
    EXPECT_EQ(e.total, 300'000);
    EXPECT_EQ(e.progress, dlProgressPercent(e.bytes, e.total));
  }
  EXPECT_EQ(k.back().bytes, 300'000);
}

// Debian's nginx, pacing or capping its connections.
class NginxSteal : public StealDownload {
 protected:
  void SetUp() override {
    if (!testing::nginxAvailable()) GTEST_SKIP() << "nginx is not installed";
    StealDownload::SetUp();
  }

  // Serves a file of `size` bytes and downloads it in `chunks` ranges.
  void fetch(NginxServer& nginx, int64_t size, int chunks) {
    const std::string body = testing::patternBytes(static_cast<size_t>(size), 40);
    auto path = download(nginx.url("/f.bin"), chunks);
    ASSERT_TRUE(path) << path.error().message();
    EXPECT_EQ(testing::sha256File(*path), testing::sha256Hex(body));
    EXPECT_EQ(writes_.faultAgainst(size), "");
    expectProgressCountedOnce(size);
    EXPECT_TRUE(log_.containing("回退单连接下载").empty());
  }

  static std::vector<NginxAccess> gets(const NginxServer& nginx, size_t atLeast) {
    std::vector<NginxAccess> out;
    for (const auto& a : nginx.accessLogAtLeast(atLeast + 1))
      if (a.method == "GET") out.push_back(a);
    return out;
  }
};

std::unique_ptr<TempDir> fileOf(int64_t size) {
  auto root = std::make_unique<TempDir>();
  testing::writeFile(root->path() / "f.bin", testing::patternBytes(static_cast<size_t>(size), 40));
  return root;
}

TEST_F(NginxSteal, TwoQuarterRateRangesAreSplitAndEveryByteArrivesOnce) {
  const int64_t size = 64 * MiB;
  auto root = fileOf(size);
  // Rates chosen per connection by what it asks for: the first layout's
  // ranges 2 and 7 go at a quarter of the others; bytes taken over go fast.
  const auto layout = dlPlanRanges(size, 10);
  NginxExtra extra;
  extra.http = "map $http_range $pace { default 8m; \"" + dlRangeHeaderValue(layout[2]) +
               "\" 2m; \"" + dlRangeHeaderValue(layout[7]) + "\" 2m; }";
  extra.location = "limit_rate $pace;";
  NginxServer nginx(root->path(), extra);
  fetch(nginx, size, 10);
  auto g = gets(nginx, 11);
  EXPECT_GT(g.size(), 10u);
  std::set<std::string> first;
  for (const auto& r : layout) first.insert(dlRangeHeaderValue(r));
  size_t initial = 0;
  for (const auto& a : g) {
    EXPECT_EQ(a.status, 206) << a.range;
    initial += first.count(a.range);
  }
  EXPECT_EQ(initial, 10u);
}

TEST_F(NginxSteal, UniformServerSeesExactlyTheFirstLayout) {
  setTuning(DlStealTuning{});  // the real thresholds
  const int64_t size = 24 * MiB;
  auto root = fileOf(size);
  NginxServer nginx(root->path(), {"", "limit_rate 6m;"});
  fetch(nginx, size, 4);
  std::vector<std::string> ranges;
  for (const auto& a : gets(nginx, 4)) ranges.push_back(a.range);
  std::sort(ranges.begin(), ranges.end());
  std::vector<std::string> want;
  for (const auto& r : dlPlanRanges(size, 4)) want.push_back(dlRangeHeaderValue(r));
  std::sort(want.begin(), want.end());
  EXPECT_EQ(ranges, want);
}

TEST_F(NginxSteal, ConnectionCapIsWorkedAroundOnTheServedConnections) {
  DlStealTuning t = quickTuning();
  setTuning(t);
  // Real one-second pauses before a refused range looks again.
  DlTiming timing = client_.downloads().timing();
  timing.retryPause = [](const Context& ctx, std::chrono::milliseconds d) {
    return ctx.waitFor(d);
  };
  client_.downloads().setTiming(timing);
  const int64_t size = 24 * MiB;
  auto root = fileOf(size);
  NginxServer nginx(root->path(), {"limit_conn_zone $binary_remote_addr zone=perip:1m;",
                                   "limit_conn perip 2; limit_conn_status 503; limit_rate 6m;"});
  fetch(nginx, size, 4);
  auto g = gets(nginx, 5);
  size_t refused = 0, served = 0;
  for (const auto& a : g) {
    refused += a.status == 503;
    served += a.status == 206;
  }
  EXPECT_GE(refused, 1u);
  EXPECT_GT(served, 2u);  // the refused bytes came over the connections that work
}

}  // namespace
}  // namespace velmora::core
