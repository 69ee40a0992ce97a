// The window is never shut out: whatever other programs on the machine do to
// the door (slow cloud requests by the hundred, event streams by the hundred,
// busy connections up to the ceiling, connections opened without pause), the
// window's own page and local calls are still answered. Real sockets throughout.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <thread>

#include "crowd.hpp"
#include "door_support.hpp"
#include "support/fault_server.hpp"
#include "support/local_service.hpp"
#include "support/time_scale.hpp"

namespace velmora::localserver {
namespace {

using namespace std::chrono_literals;
using testing::allowOpenFiles;
using testing::ApiBaseGuard;
using testing::budget;
using testing::Crowd;
using testing::CrowdRequest;
using testing::LocalService;
using Clock = std::chrono::steady_clock;

const std::string kToken = "tok";
const std::string kWindowCookie = "Cookie: velmora_window=" + testing::kWindowSecret + "\r\n";

ServerOptions options() {
  return testing::windowOptions(kToken);
}

// The window's start page and one of its local calls, each on a connection of
// its own, as the web view opens them; how many of the tries got 200 within a
// second each.
int windowAnswered(const LocalService& svc, int tries) {
  const std::string page = "GET / HTTP/1.1\r\nHost: " + svc.host() + "\r\n" + kWindowCookie +
                           "Connection: close\r\n\r\n";
  const std::string call = "POST /local/GetAppVersion HTTP/1.1\r\nHost: " + svc.host() + "\r\n" +
                           kWindowCookie + "Authorization: Bearer " + kToken +
                           "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  int answered = 0;
  for (int i = 0; i < tries; ++i) {
    for (const std::string* request : {&page, &call}) {
      auto start = Clock::now();
      std::string reply = testing::rawExchange(svc.port(), *request, budget(1000ms));
      if (testing::statusOf(reply) == 200 && Clock::now() - start < budget(1000ms)) ++answered;
    }
  }
  return answered;
}

std::string get(const LocalService& svc, const std::string& path, const std::string& extra = "") {
  return "GET " + path + " HTTP/1.1\r\nHost: " + svc.host() + "\r\n" + extra + "\r\n";
}

TEST(WindowReserve, ASlowCloudCrowdIsCappedAndTimedOutWhileTheWindowIsServed) {
  testing::FaultServer cloud;
  cloud.fault("/api/slow", testing::faultWith([](testing::Fault& f) { f.silent = true; }));
  cloud.serve("/api/fast", "{\"code\":200}");
  ApiBaseGuard guard(cloud.url(""));
  ServerOptions o = options();
  o.proxyHeadTimeout = budget(3s);
  // Fewer in flight than the stand-in cloud has threads, so what it answers
  // in time is answered.
  o.maxProxyInFlight = 16;
  LocalService svc(std::move(o));

  Crowd crowd(svc.port(), 520, {get(svc, "/api/slow", "Connection: close\r\n")});
  // Beyond the requests in flight everyone is turned away at once (a few,
  // maybe, by the door itself while it was full).
  auto turnedAway = [](const Crowd& c) { return c.withStatus(503) + c.closedUnanswered(); };
  ASSERT_TRUE(crowd.waitFor(budget(10s), [&](const Crowd& c) { return turnedAway(c) == 504; }))
      << turnedAway(crowd);
  EXPECT_GT(crowd.withStatus(503), 450u);
  EXPECT_EQ(windowAnswered(svc, 5), 10);
  // The window's own cloud calls have places of their own.
  std::string own = testing::rawExchange(
      svc.port(), get(svc, "/api/fast", kWindowCookie + "Connection: close\r\n"));
  EXPECT_EQ(testing::statusOf(own), 200) << own;

  // Those in flight end as a time-out the pages read like any cloud error.
  ASSERT_TRUE(crowd.waitFor(budget(20s), [](const Crowd& c) { return c.withStatus(504) == 16; }))
      << crowd.withStatus(504) << " answered 504";
  EXPECT_EQ(turnedAway(crowd), 504u);
  std::string late;
  std::string busy;
  for (const auto& r : crowd.replies()) (testing::statusOf(r) == 504 ? late : busy) = r;
  EXPECT_EQ(testing::bodyOf(late), "{\"code\":504,\"msg\":\"云服务响应超时\",\"data\":null}");
  EXPECT_EQ(testing::bodyOf(busy),
            "{\"code\":503,\"msg\":\"云服务请求过多，请稍后重试\",\"data\":null}");
  for (const std::string* r : {&late, &busy}) {
    EXPECT_NE(r->find("Content-Type: application/json; charset=utf-8\r\n"), std::string::npos);
    EXPECT_NE(r->find("Content-Security-Policy: sandbox; default-src 'none'\r\n"),
              std::string::npos)
        << *r;
  }
  // And the places are free again.
  std::string after =
      testing::rawExchange(svc.port(), get(svc, "/api/fast", "Connection: close\r\n"));
  EXPECT_EQ(testing::statusOf(after), 200) << after;
}

TEST(WindowReserve, SixHundredEventStreamsLeaveTheWindowItsCalls) {
  if (!allowOpenFiles(4096)) GTEST_SKIP() << "the open-file limit is below 4096";
  LocalService svc(options());
  Crowd crowd(svc.port(), 600,
              {get(svc, "/local/events", "Authorization: Bearer " + kToken + "\r\n")});
  // Each newer stream ends an older one; the ended ones are kept-alive
  // connections with nothing to do.
  ASSERT_TRUE(crowd.waitFor(budget(20s), [](const Crowd& c) {
    size_t ended = 0;
    for (const auto& r : c.replies()) ended += r.find("\r\n0\r\n\r\n") != std::string::npos;
    return ended + c.closedUnanswered() >= 600 - 32;
  }));
  EXPECT_LE(svc.server().events().subscriberCount(), 32u);
  EXPECT_EQ(windowAnswered(svc, 5), 10);
}

TEST(WindowReserve, BeyondTheCeilingOnlyTheWindowIsServed) {
  testing::FaultServer cloud;
  cloud.fault("/api/slow", testing::faultWith([](testing::Fault& f) { f.silent = true; }));
  ApiBaseGuard guard(cloud.url(""));
  ServerOptions o = options();
  o.limits.maxConnections = 4;
  o.limits.reservedConnections = 2;
  LocalService svc(std::move(o));
  // Every ordinary place is busy with another program's slow cloud request.
  Crowd busy(svc.port(), 4, {get(svc, "/api/slow")});
  ASSERT_TRUE(busy.waitFor(
      budget(5s), [&](const Crowd&) { return cloud.requestsFor("/api/slow").size() == 4; }));

  for (const auto& a : testing::askers(kToken)) {
    SCOPED_TRACE(a.name);
    std::string reply =
        testing::rawExchange(svc.port(), get(svc, "/", a.fields + "Connection: close\r\n"));
    EXPECT_EQ(testing::statusOf(reply), a.trusted ? 200 : 503) << reply.substr(0, 200);
  }
  // Another program's idle connections in the reserve make way for the window.
  Crowd idle(svc.port(), 2, {""});
  ASSERT_TRUE(
      idle.waitFor(budget(2s), [&](const Crowd&) { return svc.server().connections() == 6; }));
  EXPECT_EQ(windowAnswered(svc, 2), 4);
  EXPECT_TRUE(idle.waitFor(budget(2s), [](const Crowd& c) { return c.closedCount() >= 1; }));
}

// A raw kept-alive connection that sends one request at a time.
class KeptAlive {
 public:
  KeptAlive(int port, const std::string& source) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &local.sin_addr);
    bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    open_ = connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~KeptAlive() { close(fd_); }
  // True when the whole reply (with its declared body) came back on this connection.
  bool exchange(const std::string& request, std::chrono::milliseconds limit) {
    if (!open_ || send(fd_, request.data(), request.size(), MSG_NOSIGNAL) !=
                      static_cast<ssize_t>(request.size()))
      return open_ = false;
    std::string in;
    auto deadline = Clock::now() + limit;
    for (;;) {
      size_t head = in.find("\r\n\r\n");
      size_t cl = in.find("Content-Length: ");
      if (head != std::string::npos && cl != std::string::npos && cl < head) {
        size_t want = std::stoul(in.substr(cl + 16));
        if (in.size() >= head + 4 + want) return testing::statusOf(in) == 200;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buf[16384];
      ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return open_ = false;
      in.append(buf, static_cast<size_t>(n));
    }
  }

 private:
  int fd_ = -1;
  bool open_ = false;
};

TEST(WindowReserve, AClientOpeningConnectionsWithoutPauseClosesOnlyItsOwn) {
  if (!allowOpenFiles(4096)) GTEST_SKIP() << "the open-file limit is below 4096";
  ServerOptions o = options();
  o.limits.maxConnections = 64;
  LocalService svc(std::move(o));
  struct Case {
    const char* name;
    std::string source;  // the paused client's own address
    std::string extra;
  };
  const Case cases[] = {
      {"the window", "127.0.0.1", kWindowCookie},
      {"a program at another address", "127.0.0.2", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A kept-alive connection the client has used once already.
    KeptAlive paused(svc.port(), c.source);
    const std::string request = get(svc, "/", c.extra);
    ASSERT_TRUE(paused.exchange(request, budget(2000ms)));
    std::atomic<bool> stop{false};
    std::atomic<size_t> opened{0};
    // Keeps up to a thousand connections, opening a new one without pause.
    std::thread churn([&] {
      std::deque<int> held;
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(static_cast<uint16_t>(svc.port()));
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      while (!stop) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) ++opened;
        held.push_back(fd);
        if (held.size() > 1000) {
          close(held.front());
          held.pop_front();
        }
      }
      for (int fd : held) close(fd);
    });
    EXPECT_TRUE(testing::eventually(budget(5s), [&] { return opened.load() > 200; }));
    int kept = 0;
    for (int i = 0; i < 20; ++i) {
      std::this_thread::sleep_for(200ms);
      if (paused.exchange(request, budget(2000ms))) ++kept;
    }
    stop = true;
    churn.join();
    EXPECT_GT(opened.load(), 1000u);
    EXPECT_EQ(kept, 20) << "of 20 requests on one kept-alive connection";
  }
}

}  // namespace
}  // namespace velmora::localserver
