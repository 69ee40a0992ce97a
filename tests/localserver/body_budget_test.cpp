// What bodies that no one vouches for may cost the service: memory held across
// all connections, and time for a body that trickles. Real sockets throughout.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "crowd.hpp"
#include "door_support.hpp"
#include "support/fault_server.hpp"
#include "support/local_service.hpp"
#include "support/time_scale.hpp"

namespace velmora::localserver {
namespace {

using namespace std::chrono_literals;
using testing::ApiBaseGuard;
using testing::budget;
using testing::Crowd;
using testing::CrowdRequest;
using testing::LocalService;
using Clock = std::chrono::steady_clock;

ServerOptions options() {
  return testing::windowOptions("tok");
}

// Gives the head only; the body is sent by the Crowd or appended by the caller. Both framing and
// extra must bring their own line ends, since just the closing blank line is added here.
std::string proxiedPost(const LocalService& svc, const std::string& framing,
                        const std::string& extra = "") {
  return "POST /api/client/upload HTTP/1.1\r\nHost: " + svc.host() +
         "\r\nContent-Type: application/octet-stream\r\n" + framing + extra + "\r\n";
}

// A cloud that is not there: every admitted body is read whole, then answered 502.
std::string deadCloud() {
  // The inner scope ends the server before its port is handed out, so the number is a real one on
  // which nothing listens any more.
  int port;
  {
    testing::FaultServer gone;
    port = gone.port();
  }
  return "http://127.0.0.1:" + std::to_string(port);
}

long mib(long kib) {
  return kib / 1024;
}

TEST(BodyBudget, TwoHundredFiftySixLargeProxiedBodiesLeaveMemoryNearIdle) {
  ApiBaseGuard guard(deadCloud());
  LocalService svc(options());
  const std::string page =
      "GET / HTTP/1.1\r\nHost: " + svc.host() + "\r\nConnection: close\r\n\r\n";
  // One page is served before the idle figure is taken, so what a first request sets up is not
  // counted as growth.
  ASSERT_EQ(testing::statusOf(testing::rawExchange(svc.port(), page)), 200);
  const long idle = testing::residentKiB();

  // One byte below the limit, so a body is not refused for its own size and only the shared
  // allowance can turn it away.
  const uint64_t body = kProxyBodyLimit - 1;
  Crowd crowd(svc.port(), 256,
              {proxiedPost(svc, "Content-Length: " + std::to_string(body) + "\r\n"), body});
  std::atomic<bool> done{false};
  std::atomic<long> peak{idle};
  std::thread sampler([&] {
    while (!done) {
      long now = testing::residentKiB();
      long seen = peak.load();
      // A failed exchange reloads seen with the current peak, so the loop ends either with now
      // stored or with a higher peak already there; the peak never drops.
      while (now > seen && !peak.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(5ms);
    }
  });
  // Page requests all through it are answered at once.
  auto settledNow = [&] { return crowd.withStatus(503) + crowd.withStatus(502) == crowd.size(); };
  std::vector<std::chrono::milliseconds> pageTimes;
  const auto giveUp = Clock::now() + budget(60s);
  // At least five pages are timed even if the crowd settles sooner, and the deadline ends the loop
  // if it never does.
  while ((pageTimes.size() < 5 || !settledNow()) && Clock::now() < giveUp) {
    auto start = Clock::now();
    std::string reply = testing::rawExchange(svc.port(), page);
    pageTimes.push_back(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start));
    EXPECT_EQ(testing::statusOf(reply), 200) << pageTimes.size();
    EXPECT_LT(pageTimes.back(), budget(1000ms)) << pageTimes.size();
  }
  // The outcome is noted and the sampler joined before it is judged. Leaving the test with the
  // thread still joinable would end the whole process, which is also why the loop above uses
  // EXPECT and not ASSERT.
  const bool settled = settledNow();
  done = true;
  sampler.join();
  EXPECT_TRUE(settled) << crowd.withStatus(503) << " answered 503, " << crowd.withStatus(502)
                       << " answered 502";
  // Most are turned away from their head; those that fit were read and forwarded.
  EXPECT_GT(crowd.withStatus(503), 0u);
  EXPECT_GT(crowd.withStatus(502), 0u);
  std::printf(
      "# RSS idle %ld MiB, peak %ld MiB with 256 bodies of %llu bytes; %zu page requests, the "
      "slowest %lld ms\n",
      mib(idle), mib(peak.load()), static_cast<unsigned long long>(body), pageTimes.size(),
      static_cast<long long>(std::max_element(pageTimes.begin(), pageTimes.end())->count()));
  // A sanitizer's shadow memory grows with every byte touched: the figure says nothing there.
  if (!std::getenv("VELMORA_TEST_SANITIZER"))
    EXPECT_LT(peak.load() - idle, 64 * 1024) << "idle " << idle << " KiB, peak " << peak << " KiB";
}

TEST(BodyBudget, WhatIsHeldIsGivenBackAndTheWindowIsNotCounted) {
  testing::FaultServer cloud;
  cloud.serve("/api/client/upload", "{\"code\":200}");
  ApiBaseGuard guard(cloud.url(""));
  ServerOptions o = options();
  // The allowance is 1048576 bytes and a body is 614400: one fits, but two need 1228800.
  o.limits.bodyBudget = 1 << 20;
  LocalService svc(std::move(o));
  const std::string declared = "Content-Length: " + std::to_string(600 << 10) + "\r\n";

  // The first body holds 600 KiB while it arrives slowly; a second one does not fit.
  auto first = std::make_unique<Crowd>(
      svc.port(), 1, CrowdRequest{proxiedPost(svc, declared), 600 << 10, 64 << 10, 200ms});
  // The second request must not overtake the first, so the test waits until the first share is
  // held. At 64 KiB every 200 ms the body needs ten pieces, about two seconds, which leaves time
  // for the askers below.
  ASSERT_TRUE(first->waitFor(
      budget(2s), [&](const Crowd&) { return svc.server().bodyBytesHeld() >= (600u << 10); }));
  for (const auto& a : testing::askers("tok")) {
    SCOPED_TRACE(a.name);
    Crowd second(svc.port(), 1,
                 {proxiedPost(svc, declared, a.fields + "Connection: close\r\n"), 600 << 10});
    ASSERT_TRUE(second.waitFor(budget(5s), [](const Crowd& s) { return s.closedCount() == 1; }))
        << second.replies()[0].substr(0, 120);
    // A trusted asker gets through while the share is still held, which shows that its body is not
    // charged to the allowance.
    EXPECT_EQ(testing::statusOf(second.replies()[0]), a.trusted ? 200 : 503) << second.replies()[0];
  }
  // This request did not ask for the connection to be closed, so the wait is for its status; the
  // others wait for the close.
  ASSERT_TRUE(first->waitFor(budget(20s), [](const Crowd& c) { return c.withStatus(200) == 1; }))
      << first->replies()[0];
  first.reset();
  // Once the first request has been answered its share is free again.
  Crowd third(svc.port(), 1, {proxiedPost(svc, declared, "Connection: close\r\n"), 600 << 10});
  ASSERT_TRUE(third.waitFor(budget(5s), [](const Crowd& c) { return c.closedCount() == 1; }));
  EXPECT_EQ(testing::statusOf(third.replies()[0]), 200) << third.replies()[0];
}

TEST(BodyBudget, AChunkedBodyGrowingPastTheBudgetIsAnswered503) {
  ApiBaseGuard guard(deadCloud());
  ServerOptions o = options();
  o.limits.bodyBudget = 1 << 20;
  LocalService svc(std::move(o));
  // Hex 10000 is 65536 bytes. Sixteen chunks make exactly 1 MiB and 24 make 1.5 MiB, and as no
  // length is declared, the excess shows only while the body is being read.
  const std::string chunk = "10000\r\n" + std::string(0x10000, 'a') + "\r\n";
  std::string request = proxiedPost(svc, "Transfer-Encoding: chunked\r\n");
  for (int i = 0; i < 24; ++i) request += chunk;
  std::string reply = testing::rawExchange(svc.port(), request + "0\r\n\r\n");
  EXPECT_EQ(testing::statusOf(reply), 503) << reply.substr(0, 200);
  EXPECT_EQ(testing::bodyOf(reply), "{\"error\":\"服务繁忙，请稍后重试\",\"ok\":false}");
}

TEST(BodyBudget, ABodyThatTricklesLosesItsConnectionWithinSeconds) {
  ApiBaseGuard guard(deadCloud());
  LocalService svc(options());
  struct Case {
    const char* name;
    uint64_t total;
    size_t piece;
    std::chrono::milliseconds every;
    bool answered;
  };
  // At 100 bytes a second the first body would need about 1000 seconds. The second sends 16 pieces
  // of 64 KiB and is through in about one second.
  const Case cases[] = {
      {"ten bytes every 100 ms", 100000, 10, 100ms, false},
      {"a megabyte at about 1 MiB/s", 1 << 20, 64 << 10, 60ms, true},
  };
  std::vector<std::unique_ptr<Crowd>> crowds;
  // Both bodies trickle at the same time and are measured from this one start. The slow case comes
  // first in the loop, so its time does not include waiting for the other.
  const auto start = Clock::now();
  for (const auto& c : cases)
    crowds.push_back(std::make_unique<Crowd>(
        svc.port(), 1,
        CrowdRequest{proxiedPost(svc, "Content-Length: " + std::to_string(c.total) + "\r\n"),
                     c.total, c.piece, c.every}));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    Crowd& crowd = *crowds[i];
    // Either end counts: the slow body loses its connection without a word, while the steady one
    // gets a reply.
    ASSERT_TRUE(crowd.waitFor(budget(15s), [](const Crowd& c) {
      return c.closedCount() == 1 || !c.replies()[0].empty();
    }));
    const auto took = Clock::now() - start;
    const std::string reply = crowd.replies()[0];
    if (cases[i].answered) {
      // A 502 means that the body was read to its end and forwarding was tried, since no cloud is
      // listening.
      EXPECT_EQ(testing::statusOf(reply), 502) << reply;
    } else {
      EXPECT_EQ(reply, "");
      // The grace time is honoured, and the end comes far before the whole limit.
      EXPECT_GE(took, 2500ms);
      // Only this upper bound is stretched for slow machines; the lower one stays fixed because a
      // slow machine can only make the wait longer.
      EXPECT_LT(took, budget(10s));
    }
  }
}

}  // namespace
}  // namespace velmora::localserver
