// ProbeVideoMeta against real servers on 127.0.0.1: nginx for honest ranges,
// the fault server and a scripted socket for broken ones.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "core/http/platform_headers.hpp"
#include "core/media/probe_remote.hpp"
#include "sample_videos.hpp"
#include "scripted_socket_server.hpp"
#include "support/fault_server.hpp"
#include "support/nginx_server.hpp"
#include "support/time_scale.hpp"

namespace velmora::core {
namespace {

using namespace velmora::testing;
using namespace std::chrono_literals;

// Runs the remote probe over real sockets and checks both the result and the traffic it caused.
// Sample files are read whole into the fault server here, while nginx serves them straight from
// their directory. Most tests go through probeOwnClient(), some call probeVideoMeta() or
// fetchRange() directly, and the server's log or request list then shows which ranges were really
// sent. Bad answers are expected to come back as zeros or an empty result.
std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Probes through a client of its own: its pooled connections close with it,
// so the fault server, which waits for idle keep-alive connections, stops at
// once. (The process-wide client is used against nginx below.)
RemoteVideoMeta probeOwnClient(const std::string& url,
                               const std::map<std::string, std::string>& headers) {
  ProbeHTTPClient client;
  return probeVideoMetaWith(
      [&](int64_t first, int64_t last) { return client.fetchRange(url, first, last, headers); });
}

class RemoteProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so the sample videos are not asked for
    // when ffmpeg is missing.
    if (!ffmpegAvailable()) GTEST_SKIP() << "needs /usr/bin/ffmpeg";
  }
  const SampleVideos& videos() { return sampleVideos(); }
};

TEST_F(RemoteProbe, HonestRangesTakeOneRequestForFastStartAndTwoForMoovBehindMdat) {
  if (!nginxAvailable()) GTEST_SKIP() << "needs /usr/sbin/nginx";
  NginxServer nginx(videos().dir);
  // One nginx serves all the videos and its log keeps growing; seen marks where the entries of the
  // current video begin.
  size_t seen = 0;
  for (const SampleVideo* v : videos().all()) {
    RemoteVideoMeta m = probeVideoMeta(nginx.url("/" + v->name), {{"X-Test", "1"}});
    EXPECT_EQ(m, (RemoteVideoMeta{v->size, v->width, v->height})) << v->name;

    std::vector<std::string> want{"bytes=0-262143"};
    // A moov that starts at or behind byte 262,144 is outside the head and costs a second request,
    // from its offset to the last byte of the file.
    if (v->moovOffset >= 262'144)
      want.push_back(fmt::format("bytes={}-{}", v->moovOffset, v->size - 1));
    auto log = nginx.accessLogAtLeast(seen + want.size());
    // Stops the test here if entries are missing, before the ranges are compared.
    ASSERT_GE(log.size(), seen + want.size()) << v->name;
    std::vector<std::string> got;
    for (size_t i = seen; i < log.size(); ++i) {
      got.push_back(log[i].range);
      EXPECT_EQ(log[i].status, 206) << v->name;
      EXPECT_EQ(log[i].uri, "/" + v->name);
    }
    EXPECT_EQ(got, want) << v->name;
    // Moves the mark past everything logged so far, so an extra request by this video has already
    // shown up in got and is not blamed on the next one.
    seen = log.size();
  }
}

TEST_F(RemoteProbe, RequestCarriesPlatformHeadersAndTheCallersButNotTheirRange) {
  FaultServer server;
  server.serve("/v.mp4", readFile(videos().fastStartPortraitAudioFirst.path));
  RemoteVideoMeta m =
      probeOwnClient(server.url("/v.mp4"), {{"User-Agent", "ua-from-task"},
                                            {"Range", "bytes=0-"},
                                            {"Referer", "https://elsewhere.example/"},
                                            {"Cookie", "sid=1"}});
  EXPECT_EQ(m.width, 1080);
  auto reqs = server.requestsFor("/v.mp4");
  // The single request is asserted before reqs[0] is read. One is enough because this sample has
  // its moov in the head.
  ASSERT_EQ(reqs.size(), 1u);
  const auto& h = reqs[0].headers;
  // A missing header comes back as a marker text, so the comparison fails readably instead of
  // dereferencing the end iterator.
  auto header = [&](const char* name) {
    auto it = h.find(name);
    return it == h.end() ? std::string("<none>") : it->second;
  };
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(header("Range"), "bytes=0-262143");
  EXPECT_EQ(header("Referer"), platformReferer());
  EXPECT_EQ(header("User-Agent"), "ua-from-task");
  EXPECT_EQ(header("Cookie"), "sid=1");
  EXPECT_EQ(h.count("Range"), 1u);
}

TEST_F(RemoteProbe, FollowsRedirects) {
  FaultServer server;
  server.serve("/v.mp4", readFile(videos().moovAtEndLandscape.path));
  server.redirect("/short", "/v.mp4");
  // This sample takes two ranges, and both are requested under the short address, so the moov
  // request has to survive the redirect as well as the head.
  EXPECT_EQ(probeOwnClient(server.url("/short"), {}),
            (RemoteVideoMeta{videos().moovAtEndLandscape.size, 640, 360}));
}

TEST_F(RemoteProbe, UnusableAnswersEndInZerosWithoutFurtherRequests) {
  const SampleVideo& behind = videos().moovAtEndLandscape;
  const SampleVideo& front = videos().fastStartPortraitAudioFirst;
  // A 200 is refused even when the moov lies in front and could have been read, since the server
  // did not honour the range. An unknown total only matters when the moov is not in the head: the
  // front sample still gives 1080 by 1920, with size 0.
  struct Case {
    const char* name;
    const SampleVideo* video;
    Fault fault;
    RemoteVideoMeta want;
  } cases[] = {
      {"200 with the whole file", &behind, faultWith([](Fault& f) { f.ignoreRange = true; }), {}},
      {"200 with the whole file, moov in front",
       &front,
       faultWith([](Fault& f) { f.ignoreRange = true; }),
       {}},
      {"unknown total, moov not in the head",
       &behind,
       faultWith([](Fault& f) { f.contentRange = "bytes 0-262143/*"; }),
       {}},
      {"unknown total, moov in the head",
       &front,
       faultWith([](Fault& f) { f.contentRange = "bytes 0-262143/*"; }),
       {0, 1080, 1920}},
      {"not found", &behind, faultWith([](Fault& f) { f.status = 404; }), {}},
      {"server error", &front, faultWith([](Fault& f) { f.status = 500; }), {}},
      {"connection dropped inside the head",
       &front,
       faultWith([](Fault& f) { f.dropAfterBytes = 1000; }),
       {}},
  };
  for (const auto& c : cases) {
    // A fresh server for each case starts the request count at zero, so the check for exactly one
    // request also rules out retries.
    FaultServer server;
    server.serve("/v.mp4", readFile(c.video->path));
    server.fault("/v.mp4", c.fault);
    EXPECT_EQ(probeOwnClient(server.url("/v.mp4"), {}), c.want) << c.name;
    EXPECT_EQ(server.requestsFor("/v.mp4").size(), 1u) << c.name;
  }
}

TEST_F(RemoteProbe, UnreachableServerGivesZeros) {
  std::string url;
  {
    // The server lives only in this block; after it the address is well formed but nothing is left
    // listening there.
    FaultServer gone;
    url = gone.url("/v.mp4");
  }
  EXPECT_EQ(probeVideoMeta(url, {}), RemoteVideoMeta{});
  EXPECT_EQ(probeVideoMeta("not an address", {}), RemoteVideoMeta{});
  EXPECT_EQ(probeVideoMeta("file:///etc/hostname", {}), RemoteVideoMeta{});
}

TEST(RemoteProbeBody, AWholeFileAnswerIsNotRead) {
  // 64 MiB announced; the client must hang up after the headers. The
  // server's small send buffer means it gets rid of little more than what
  // the client reads.
  const uint64_t body = 64ull << 20;
  ScriptedSocketServer server("HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: " +
                                  std::to_string(body) + "\r\n\r\n",
                              body);
  EXPECT_EQ(probeOwnClient(server.url("/v.mp4"), {}), RemoteVideoMeta{});
  auto sent = server.bodyBytesSent(1);
  ASSERT_EQ(sent.size(), 1u);
  // The bound is far below the 64 MiB announced but leaves room for what socket buffers swallow
  // before the hang-up reaches the server.
  EXPECT_LT(sent[0], 4ull << 20);
}

TEST(RemoteProbeBody, ARangeAnswerIsReadUpTo16MiBPlus1KiB) {
  // 20 MiB is more than the cap, so the body cannot be taken whole.
  const uint64_t body = 20ull << 20;
  ScriptedSocketServer server(
      "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-262143/30000000\r\n"
      "Content-Length: " +
          std::to_string(body) + "\r\n\r\n",
      body);
  auto got = probeFetchRange(server.url("/v.mp4"), 0, 262143, {});
  ASSERT_TRUE(got);
  // 16,777,216 + 1,024 = 16,778,240. A longer body is cut at the cap and still counts as a result,
  // and the cap does not depend on the 262,144 bytes asked for.
  EXPECT_EQ(got->bytes.size(), 16'778'240u);
  // The total comes from Content-Range, not from the length of the body.
  EXPECT_EQ(got->total, 30'000'000);
  EXPECT_LT(server.bodyBytesSent(1).at(0), body);
}

TEST(RemoteProbeBody, AnEmptyRangeAnswerGivesNothing) {
  ScriptedSocketServer server(
      "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-0/10\r\nContent-Length: "
      "0\r\nConnection: close\r\n\r\n",
      0);
  // The header names a valid total of 10, but without any bytes the answer is still treated as a
  // failure.
  EXPECT_FALSE(probeFetchRange(server.url("/v.mp4"), 0, 262143, {}));
}

TEST(RemoteProbeLimits, SlowHeadersEndTheRequest) {
  FaultServer server;
  server.serve("/v.mp4", std::string(1000, 'x'));
  // The server's wait stays beyond the bound, so a limit left unenforced shows.
  server.fault("/v.mp4", faultWith([](Fault& f) { f.headerDelay = testing::budget(900ms); }));
  // The first limit bounds the whole request, the second the wait for headers. With 10 s for the
  // whole, only the 150 ms header limit can end this request early.
  ProbeHTTPClient client(TransferLimits{10s, 150ms});
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(client.fetchRange(server.url("/v.mp4"), 0, 999, {}));
  // Ending below this bound shows that the limit cut the wait, not the server's late answer.
  EXPECT_LT(std::chrono::steady_clock::now() - started, testing::tightBudget(800ms));
}

TEST(RemoteProbeLimits, TheWholeRequestLimitCoversTheBody) {
  FaultServer server;
  server.serve("/v.mp4", std::string(1000, 'x'));
  server.fault("/v.mp4", faultWith([](Fault& f) { f.bodyDelay = testing::budget(900ms); }));
  // The limits are the other way round here: the headers are allowed 10 s, so the 200 ms for the
  // whole request must also run while the body is awaited.
  ProbeHTTPClient client(TransferLimits{200ms, 10s});
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(client.fetchRange(server.url("/v.mp4"), 0, 999, {}));
  EXPECT_LT(std::chrono::steady_clock::now() - started, testing::tightBudget(800ms));
}

TEST(RemoteProbeLimits, AProbeWithinTheLimitsSucceeds) {
  FaultServer server;
  server.serve("/v.mp4", std::string(1000, 'x'));
  // Both limits go through budget(), as the delays above do, so they scale with it.
  ProbeHTTPClient client(TransferLimits{testing::budget(5s), testing::budget(2s)});
  auto got = client.fetchRange(server.url("/v.mp4"), 10, 19, {});
  ASSERT_TRUE(got);
  // Bytes 10 to 19 inclusive are ten bytes, while the total is still that of the whole file.
  EXPECT_EQ(got->bytes, std::string(10, 'x'));
  EXPECT_EQ(got->total, 1000);
}

}  // namespace
}  // namespace velmora::core
