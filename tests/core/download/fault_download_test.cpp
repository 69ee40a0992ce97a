// Broken and unusual peers: drops, short bodies, refused ranges, failing
// statuses, missing headers, and what each leaves behind.
#include <gtest/gtest.h>

#include <regex>

#include "core/client.hpp"
#include "core/download/engine_internal.hpp"
#include "core/errors/structured.hpp"
#include "dl_test_support.hpp"
#include "support/fault_server.hpp"
#include "support/time_scale.hpp"

namespace velmora::core {
namespace {

using namespace std::chrono_literals;
using testing::DownloadTestEnv;
using testing::Fault;
using testing::FaultServer;
using testing::LogLines;
using testing::RecordingPause;
using testing::RecordingSink;

constexpr size_t kBig = 6 * 1024 * 1024;  // above the one-connection threshold

// Gives each test its own folders, client, server and log recorder. Retry pauses are recorded and
// return at once, and progress ticks every 5 ms, so tests of retries need not sit through seconds
// of waiting.
class FaultDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    DlTiming t;
    t.retryPause = pause_.fn();
    t.progressTick = 5ms;
    client_.downloads().setTiming(t);
  }
  // For calling dlChunked directly, without the task's HEAD probe, fallback and error
  // classification. It reads the client's timing when called, so a test has to call setTiming
  // first.
  DlSteps steps() { return {sink_, client_.downloads().timing()}; }
  // Kept-alive connections would hold the server's workers until their idle limit.
  void TearDown() override { dlCloseIdleConnections(); }

  Result<std::string> download(const std::string& path, int64_t chunks, DlTaskHeaders headers = {},
                               const std::string& name = "v.mp4") {
    return client_.Download(
        {"task", server_.url(path), env_.saveDir.string(), name, headers, chunks});
  }

  // Lists the Range header of each GET in the order recorded, with "-" for a GET without one,
  // which is a request for the whole file. HEAD requests are left out.
  std::vector<std::string> rangesOf(const std::string& path) {
    std::vector<std::string> out;
    for (const auto& r : server_.requestsFor(path))
      if (r.method == "GET") {
        auto it = r.headers.find("Range");
        out.push_back(it == r.headers.end() ? "-" : it->second);
      }
    return out;
  }

  // Passes only if the save folder holds exactly the given names and the registry is empty, so a
  // temporary file left behind, or its entry, fails the test. The names must be given in sorted
  // order.
  void expectNothingLeft(const std::vector<std::string>& finalNames = {}) {
    EXPECT_EQ(testing::namesIn(env_.saveDir), finalNames);
    EXPECT_EQ(env_.registryText(), "");
  }

  // The order of these members matters: env_ sets the environment variables before the client is
  // built, and sink_ has to exist before client_, which is constructed with it.
  DownloadTestEnv env_;
  RecordingSink sink_;
  Client client_{sink_};
  RecordingPause pause_;
  FaultServer server_;
  LogLines log_;
};

TEST_F(FaultDownload, DroppedChunkResumesAfterOneThenTwoSeconds) {
  const std::string body = testing::patternBytes(kBig, 7);
  server_.serve("/f", body);
  Fault drop;
  drop.dropAfterBytes = 400'000;
  // Faults with a count are used up in the order the requests arrive; a plain Fault{} holds the
  // place of a request that is to be answered normally.
  server_.fault("/f", Fault{}, 1);  // the HEAD
  server_.fault("/f", drop, 1);     // one of the two first chunk requests
  server_.fault("/f", Fault{}, 1);  // the other one
  server_.fault("/f", drop, 1);     // the first retry
  // The retry must not overtake the other chunk's first request.
  DlTiming t = client_.downloads().timing();
  // Kept so that the wrapper adds its waiting and the pauses are still recorded for the check
  // below.
  auto record = t.retryPause;
  t.retryPause = [&, record](const Context& ctx, std::chrono::milliseconds d) {
    bool ended = record(ctx, d);
    const auto until = std::chrono::steady_clock::now() + testing::budget(20s);
    // Three requests are the HEAD and the first request of each chunk. Once they are in, the next
    // queued drop can only go to the retry. The time limit keeps a request that never comes from
    // hanging the test.
    while (server_.requestsFor("/f").size() < 3 && std::chrono::steady_clock::now() < until &&
           !ctx.waitFor(1ms)) {
    }
    return ended;
  };
  client_.downloads().setTiming(t);
  auto path = download("/f", 2);
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(testing::sha256File(*path), testing::sha256Hex(body));
  EXPECT_EQ(pause_.pauses(), (std::vector<std::chrono::milliseconds>{1s, 2s}));

  // The dropped chunk asked three times, each time from the byte after the last one written.
  std::map<std::string, std::vector<std::string>> byLast;
  std::smatch m;
  for (const auto& r : rangesOf("/f")) {
    ASSERT_TRUE(std::regex_match(r, m, std::regex(R"(bytes=(\d+)-(\d+))"))) << r;
    // Grouped by the last byte, which stays the same when a chunk resumes, while the first byte
    // moves forward.
    byLast[m[2]].push_back(m[1]);
  }
  ASSERT_EQ(byLast.size(), 2u);
  std::vector<size_t> counts;
  for (auto& [last, firsts] : byLast) {
    counts.push_back(firsts.size());
    if (firsts.size() == 3) {
      int64_t first = std::stoll(firsts[0]);
      // Each cut answer delivered 400000 bytes and all of them were kept, so a chunk that begins
      // at 0 asks from 0, then 400000, then 800000.
      EXPECT_EQ(std::stoll(firsts[1]), first + 400'000);
      EXPECT_EQ(std::stoll(firsts[2]), first + 800'000);
    }
  }
  // Either chunk may have met the drop, so the counts are sorted before they are compared.
  std::sort(counts.begin(), counts.end());
  EXPECT_EQ(counts, (std::vector<size_t>{1, 3}));
  auto progress = sink_.progressOf("task");
  // Resuming must not make the reported progress step backwards.
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_EQ(progress.back(), 100);
  expectNothingLeft({"v.mp4"});
}

TEST_F(FaultDownload, ShortRangeBodyFailsTheTotalAndFallsBackToOneConnection) {
  const std::string body = testing::patternBytes(kBig, 8);
  server_.serve("/s", body);
  Fault shortPart;
  // With status 206 the few bytes pass for a proper answer to the range, so the chunk is not
  // retried and the gap shows only when the total is compared with the expected size.
  shortPart.status = 206;
  shortPart.statusBody = "only a few bytes";
  server_.fault("/s", Fault{}, 1);
  server_.fault("/s", shortPart, 1);
  auto path = download("/s", 4);
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(testing::sha256File(*path), testing::sha256Hex(body));
  auto fallback = log_.containing(
      "[download] 分片下载失败，回退单连接下载: IO|下载不完整: 期望 6291456 字节，实收 ");
  EXPECT_EQ(fallback.size(), 1u);
  // A download rescued by the fallback must not be logged as a failed task.
  EXPECT_TRUE(log_.containing("下载失败 任务=").empty());
  EXPECT_TRUE(pause_.pauses().empty());
  auto ranges = rangesOf("/s");
  // "-" marks the one whole-file GET made by the fallback.
  EXPECT_EQ(std::count(ranges.begin(), ranges.end(), "-"), 1);
  expectNothingLeft({"v.mp4"});
}

TEST_F(FaultDownload, RangeAnsweredWithWholeBodyIsNotRetriedButFallsBack) {
  const std::string body = testing::patternBytes(kBig, 9);
  server_.serve("/w", body);
  Fault whole;
  // Set without a count, so it holds for all requests to this path; the HEAD and the fallback
  // carry no Range and are not affected by it.
  whole.ignoreRange = true;
  server_.fault("/w", whole);
  auto path = download("/w", 4);
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(testing::sha256File(*path), testing::sha256Hex(body));
  EXPECT_TRUE(pause_.pauses().empty());
  // One whole-file GET (the fallback) and no range asked twice.
  auto ranges = rangesOf("/w");
  EXPECT_EQ(std::count(ranges.begin(), ranges.end(), "-"), 1);
  // A set drops duplicates, so equal sizes mean that each entry occurred once.
  std::set<std::string> distinct(ranges.begin(), ranges.end());
  EXPECT_EQ(distinct.size(), ranges.size()) << "a range was asked twice";
  EXPECT_EQ(log_.containing("[download] 分片下载失败，回退单连接下载: 服务器拒绝 Range "
                            "分片下载（首轮请求服务器返回完整内容）")
                .size(),
            1u);
  expectNothingLeft({"v.mp4"});
}

TEST_F(FaultDownload, RangeRefusedWithStatusNamesTheStatus) {
  server_.serve("/r", testing::patternBytes(kBig, 10));
  Fault refused;
  refused.status = 403;
  // The HEAD succeeds and reports a size large enough for chunks. Everything after it gets 403,
  // the fallback included, and the fallback's error is the one the caller sees; the refused range
  // appears only in the log.
  server_.fault("/r", Fault{}, 1);
  server_.fault("/r", refused);
  auto r = download("/r", 2);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "HTTP|403|下载失败");
  EXPECT_EQ(log_.containing("分片下载失败，回退单连接下载: 服务器拒绝 Range 分片下载，状态码: 403")
                .size(),
            1u);
  // A refused range is final: asking again would bring the same answer, so no retry pause may
  // appear.
  EXPECT_TRUE(pause_.pauses().empty());
  expectNothingLeft();
}

TEST_F(FaultDownload, ChunkFailingWithFiveHundredFourTimesGivesTheChunkStatusError) {
  server_.serve("/e", testing::patternBytes(kBig, 11));
  Fault err;
  err.status = 500;
  server_.fault("/e", err);
  // Called directly because through the task the HEAD would meet the 500 first and no chunk would
  // be requested.
  auto r = dlChunked(steps(), Context::background(), server_.url("/e"),
                     (env_.saveDir / "v.mp4").string(), "task", kBig, {}, 2);
  ASSERT_FALSE(r);
  // Two chunks of 6291456 bytes are 0-3145727 and 3145728-6291455; either may be the first to fail
  // for good.
  EXPECT_TRUE(std::regex_match(
      r.error().message(), std::regex("HTTP\\|500\\|分片 (0-3145727|3145728-6291455) 下载失败")))
      << r.error().message();
  // The failing chunk asked four times from its first byte and paused 1, 2 and 3 s between.
  std::map<std::string, int> asked;
  for (const auto& range : rangesOf("/e")) ++asked[range];
  int maxAsked = 0;
  // Only the larger count is fixed, since the other chunk may be stopped before its fourth
  // attempt.
  for (auto& [range, n] : asked) maxAsked = std::max(maxAsked, n);
  EXPECT_EQ(maxAsked, 4);
  auto pauses = pause_.pauses();
  // The pauses of both chunks land in one list in no fixed order, so each length is looked up
  // separately.
  for (auto d : {1s, 2s, 3s}) EXPECT_NE(std::find(pauses.begin(), pauses.end(), d), pauses.end());
  expectNothingLeft();

  // Through the task the single-connection fallback fails too and wins.
  auto whole = download("/e", 2);
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error().message(), "HTTP|500|下载失败");
  EXPECT_EQ(
      log_.containing("下载失败 任务=task 错误=HTTP|500|下载失败 url=" + server_.url("/e")).size(),
      1u);
  expectNothingLeft();
}

TEST_F(FaultDownload, RefusedHeadFallsBackToOneConnectionWithUnknownSize) {
  const std::string body = testing::patternBytes(300'000, 12);
  server_.serve("/h", body);
  Fault refused;
  refused.status = 405;
  // The count of 1 refuses just the HEAD; the GET that follows is served normally.
  server_.fault("/h", refused, 1);
  auto path = download("/h", 4);
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(testing::readFile(*path), body);
  EXPECT_EQ(
      log_.containing("[download] HEAD 探测失败，回退单连接下载: HTTP|405|探测下载失败 (url=" +
                      server_.url("/h") + ")")
          .size(),
      1u);
  // Four connections were allowed, but without a known size there is nothing to divide, so one
  // plain GET remains.
  EXPECT_EQ(rangesOf("/h"), std::vector<std::string>{"-"});
  expectNothingLeft({"v.mp4"});
}

TEST_F(FaultDownload, NoContentLengthMeansNoProgressUntilTheFinalHundred) {
  const std::string body = testing::patternBytes(700'000, 13);
  server_.serve("/n", body);
  Fault refused;
  refused.status = 405;
  Fault noLength;
  noLength.omitContentLength = true;
  // The refused HEAD gives no size and the GET below omits its length, so the total stays unknown
  // and no percentage can be worked out before the end.
  server_.fault("/n", refused, 1);
  server_.fault("/n", noLength, 1);
  auto path = download("/n", 4);
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(testing::readFile(*path), body);
  EXPECT_EQ(sink_.progressOf("task"), std::vector<int>{100});
}

TEST_F(FaultDownload, ShortSingleBodyIsIncompleteAndLeavesNothing) {
  server_.serve("/short", testing::patternBytes(100'000, 14));
  Fault shortBody;
  shortBody.status = 200;
  shortBody.statusBody = std::string(60'000, 'x');
  // The HEAD reports 100000 bytes while the GET ends after 60000, so the shortfall is found by
  // comparing the received bytes with the probed size.
  server_.fault("/short", Fault{}, 1);
  server_.fault("/short", shortBody, 1);
  auto r = download("/short", 4);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "IO|下载不完整: 期望 100000 字节，实收 60000 字节");
  expectNothingLeft();
}

TEST_F(FaultDownload, GetAnsweredWithPartialContentFails) {
  server_.serve("/p", testing::patternBytes(50'000, 15));
  // On one connection the task's own Range header is passed on and the server answers 206 with a
  // part of the file. Accepting that would save a fragment under the final name, so anything but
  // 200 is an error.
  auto r = download("/p", 4, {{"Range", "bytes=0-99"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "HTTP|206|下载失败");
  EXPECT_EQ(log_.containing("[download] GET 返回非 200: status=206 (url=" + server_.url("/p") + ")")
                .size(),
            1u);
  expectNothingLeft();
}

TEST_F(FaultDownload, TaskHeadersReplaceDefaultsEverywhere) {
  server_.serve("/hd", testing::patternBytes(kBig, 16));
  // The lower-case referer has to replace the default Referer, since header names do not depend on
  // case. The headers must reach the HEAD as well as the chunks.
  DlTaskHeaders h{
      {"User-Agent", "TaskAgent/2"}, {"referer", "https://ref.example/"}, {"X-Sig", "s1"}};
  ASSERT_TRUE(download("/hd", 2, h));
  auto reqs = server_.requestsFor("/hd");
  ASSERT_EQ(reqs.size(), 3u);  // HEAD and two chunks
  for (const auto& r : reqs) {
    SCOPED_TRACE(r.method);
    EXPECT_EQ(r.headers.find("User-Agent")->second, "TaskAgent/2");
    EXPECT_EQ(r.headers.find("Referer")->second, "https://ref.example/");
    EXPECT_EQ(r.headers.find("X-Sig")->second, "s1");
  }
}

TEST_F(FaultDownload, DefaultsWithoutTaskHeaders) {
  server_.serve("/d", "tiny");
  ASSERT_TRUE(download("/d", 4));
  for (const auto& r : server_.requestsFor("/d")) {
    EXPECT_EQ(r.headers.find("User-Agent")->second,
              "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36");
    EXPECT_EQ(r.headers.find("Referer")->second, "https://www.douyin.com/");
  }
}

TEST_F(FaultDownload, TaskRangeHeaderNeverReachesAChunkRequest) {
  const std::string body = testing::patternBytes(kBig, 17);
  server_.serve("/rg", body);
  // Passed on, the task's Range would have each chunk ask for byte 0 alone. The ranges below show
  // that each chunk sent only its own.
  auto path = dlChunked(steps(), Context::background(), server_.url("/rg"),
                        (env_.saveDir / "v.mp4").string(), "task", kBig,
                        {{"Range", "bytes=0-0"}, {"User-Agent", "U"}}, 2);
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(testing::sha256File(*path), testing::sha256Hex(body));
  auto ranges = rangesOf("/rg");
  std::sort(ranges.begin(), ranges.end());
  EXPECT_EQ(ranges, (std::vector<std::string>{"bytes=0-3145727", "bytes=3145728-6291455"}));
}

TEST_F(FaultDownload, RedirectsAreFollowed) {
  const std::string body = testing::patternBytes(kBig, 18);
  server_.serve("/real", body);
  server_.redirect("/moved", "/real");
  auto path = download("/moved", 3);
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(testing::sha256File(*path), testing::sha256Hex(body));
  // Three range requests at the final address show that the redirect was followed for the probe
  // too, since the size it reports is needed to divide the file.
  EXPECT_EQ(rangesOf("/real").size(), 3u);
}

TEST_F(FaultDownload, ChunkStalledBeyondItsAttemptLimitTimesOut) {
  server_.serve("/slow", testing::patternBytes(kBig, 19));
  DlTiming t = client_.downloads().timing();
  // Applies to each attempt separately, so the retries start with a fresh limit and all of them
  // run out in turn.
  t.chunkAttemptLimit = 50ms;
  client_.downloads().setTiming(t);
  Fault slow;
  slow.headerDelay = testing::budget(1s);  // far past the limit, however slow the machine
  server_.fault("/slow", slow);
  auto r = dlChunked(steps(), Context::background(), server_.url("/slow"),
                     (env_.saveDir / "v.mp4").string(), "task", kBig, {}, 2);
  ASSERT_FALSE(r);
  // No status arrived within the limit: a transport failure after all retries,
  // which the task reports as a time-out.
  EXPECT_TRUE(std::regex_match(
      r.error().message(),
      std::regex("分片 \\d+-\\d+ 下载失败（已重试3次）: context deadline exceeded")))
      << r.error().message();
  // The chunk error itself names no kind; the classification adds the TIMEOUT prefix and keeps the
  // original text behind it.
  EXPECT_EQ(dlClassifyError(Context::background(), r.error()).message(),
            "TIMEOUT|下载超时: " + r.error().message());
  expectNothingLeft();
}

TEST_F(FaultDownload, ChunkWhoseBodyOutlastsItsAttemptLimitTimesOutInItsOwnTerms) {
  server_.serve("/trickle", testing::patternBytes(kBig, 41));
  DlTiming t = client_.downloads().timing();
  // Long enough for the status to arrive on a loaded machine, far too short for a range at
  // 1 KB/s.
  t.chunkAttemptLimit = testing::budget(1500ms);
  client_.downloads().setTiming(t);
  Fault trickle;
  // At 1000 bytes a second a range of 3145728 bytes would take more than 52 minutes, so the limit
  // is sure to pass while the body is being copied.
  trickle.bytesPerSecond = 1000;
  server_.fault("/trickle", trickle);
  auto r = dlChunked(steps(), Context::background(), server_.url("/trickle"),
                     (env_.saveDir / "v.mp4").string(), "task", kBig, {}, 2);
  ASSERT_FALSE(r);
  // The copy had begun: the attempt ends as a time-out of that range, which keeps its form
  // through the retries and the task's classification.
  EXPECT_TRUE(
      std::regex_match(r.error().message(), std::regex("TIMEOUT\\|分片 \\d+-\\d+ 下载超时")))
      << r.error().message();
  // The text already begins with TIMEOUT, so the classification must return it unchanged and not
  // add a second prefix.
  EXPECT_EQ(dlClassifyError(Context::background(), r.error()).message(), r.error().message());
  expectNothingLeft();
}

// When the fallback breaks off in transport, its text says little about the first failure, so both
// are joined. In the 403 and 500 tests the fallback ends with a status of its own, which stands
// alone.
TEST_F(FaultDownload, BothFallbackFailuresAreCombinedIntoOneText) {
  server_.serve("/pf", testing::patternBytes(300'000, 20));
  Fault refused;
  refused.status = 405;
  Fault cut;
  cut.dropAfterBytes = 1000;
  // The HEAD uses up the refusal, then the fallback GET is cut after 1000 of its 300000 bytes.
  server_.fault("/pf", refused, 1);
  server_.fault("/pf", cut, 1);
  auto r = download("/pf", 4);
  ASSERT_FALSE(r);
  EXPECT_TRUE(std::regex_match(
      r.error().message(),
      std::regex("UNKNOWN\\|探测失败（HTTP\\|405\\|探测下载失败），回退单连接下载也失败: .+")))
      << r.error().message();
  expectNothingLeft();

  // The second half reaches the same joining through the chunk path: the HEAD works, the ranges
  // are answered with the whole body and so count as refused, and the fallback GET is cut as well.
  server_.serve("/cf", testing::patternBytes(kBig, 21));
  Fault wholeAndCut;
  wholeAndCut.ignoreRange = true;
  wholeAndCut.dropAfterBytes = 1000;
  server_.fault("/cf", wholeAndCut);
  r = download("/cf", 4);
  ASSERT_FALSE(r);
  EXPECT_TRUE(std::regex_match(
      r.error().message(),
      std::regex("UNKNOWN\\|分片下载失败（服务器拒绝 Range "
                 "分片下载（首轮请求服务器返回完整内容）），回退单连接下载也失败: .+")))
      << r.error().message();
  expectNothingLeft();
}

TEST_F(FaultDownload, WholeRequestLimitEndsAsTimeout) {
  server_.serve("/lim", testing::patternBytes(1000, 22));
  DlTiming t = client_.downloads().timing();
  // Limit and delay are both scaled by testing::budget, so that the body comes well after the
  // limit on slow machines too.
  t.wholeRequestLimit = testing::budget(100ms);
  client_.downloads().setTiming(t);
  Fault slow;
  slow.bodyDelay = testing::budget(400ms);
  // The HEAD is answered normally; only the GET meets the delay.
  server_.fault("/lim", Fault{}, 1);
  server_.fault("/lim", slow, 1);
  auto r = download("/lim", 4);
  ASSERT_FALSE(r);
  // Just the beginning is compared, as the rest is the text of the underlying transport error.
  EXPECT_EQ(r.error().message().rfind("TIMEOUT|下载超时: ", 0), 0u) << r.error().message();
  expectNothingLeft();
}

TEST_F(FaultDownload, GzipIsAskedForAndDecodedOnlyWithoutRangeOrAcceptEncoding) {
  const std::string plain(50'000, 'v');
  const std::string packed = testing::gzipBytes(plain);
  // The peer keeps the connection open after its reply, so the download has to end by
  // Content-Length and cannot wait for a close. The lambda refers to packed, which is declared
  // first and therefore outlives the peer.
  testing::HoldingServer peer([&](const std::string& head) {
    // Refusing the HEAD leads straight to the single GET, the request whose encoding is examined
    // here.
    if (head.rfind("HEAD", 0) == 0)
      return std::string("HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n");
    return "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
           std::to_string(packed.size()) + "\r\n\r\n" + packed;
  });
  auto path = client_.Download({"gz", peer.url("/v"), env_.saveDir.string(), "a.mp4", {}, 4});
  ASSERT_TRUE(path) << path.error().message();
  // The saved file holds the decoded 50000 bytes although Content-Length counted the packed ones,
  // so the length check must not compare the two.
  EXPECT_EQ(testing::readFile(*path), plain);
  EXPECT_EQ(sink_.progressOf("gz"), std::vector<int>{100});  // the encoded length is no size
  auto heads = peer.heads();
  ASSERT_EQ(heads.size(), 2u);
  EXPECT_EQ(heads[0].find("Accept-Encoding"), std::string::npos);  // not on HEAD
  EXPECT_NE(heads[1].find("Accept-Encoding: gzip"), std::string::npos);

  auto raw = client_.Download(
      {"raw", peer.url("/v"), env_.saveDir.string(), "b.mp4", {{"Accept-Encoding", "gzip"}}, 4});
  ASSERT_TRUE(raw) << raw.error().message();
  EXPECT_EQ(testing::readFile(*raw), packed);  // asked for by the task: passed through as it came
}

}  // namespace
}  // namespace velmora::core
