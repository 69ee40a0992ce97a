// What the front door refuses before reading, and what a crowd of idle or
// busy connections does to everyone else. Real sockets throughout.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <thread>

#include "door_support.hpp"
#include "support/local_service.hpp"
#include "support/time_scale.hpp"

namespace velmora::localserver {
namespace {

using namespace std::chrono_literals;
using testing::allowOpenFiles;
using testing::budget;
using testing::LocalService;
using testing::residentKiB;
using testing::tightBudget;
using Clock = std::chrono::steady_clock;

const std::string kToken = "tok";

// Returns a new set of options on each call, so a test can change its own limits without touching
// another's.
ServerOptions options() {
  return testing::sampleOptions(kToken);
}

// A client connection that writes and reads at the test's own pace.
class Conn {
 public:
  // Failure is recorded and not thrown: without a descriptor, connect fails as well and
  // connected() is false.
  explicit Conn(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  // The object owns the descriptor, so tests keep a Conn in place or behind a unique_ptr and do
  // not copy it.
  ~Conn() {
    if (fd_ >= 0) close(fd_);
  }
  bool connected() const { return connected_; }
  int fd() const { return fd_; }
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      // The kernel may take just part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to
      // a closed connection into an error return; otherwise SIGPIPE would end the test process.
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  // Reads until the reply head (and its declared body) arrived, the
  // connection ended, or the time is up.
  std::string readReply(std::chrono::milliseconds limit) {
    std::string out;
    auto deadline = Clock::now() + limit;
    for (;;) {
      size_t head = out.find("\r\n\r\n");
      // The reply is complete at head + 4 + want bytes: with the blank line found at 100 and a
      // declared length of 20, that is 124. The 16 is the length of "Content-Length: ", and a
      // match beyond the head belongs to the body and is ignored.
      if (head != std::string::npos) {
        size_t cl = out.find("Content-Length: ");
        size_t want = cl == std::string::npos || cl > head
                          ? 0
                          : std::stoul(out.substr(cl + 16, out.find("\r\n", cl) - cl - 16));
        if (out.size() >= head + 4 + want) return out;
      }
      // Worked out anew on each round, so a peer that sends a byte at a time cannot stretch the
      // limit.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return out;
      pollfd p{fd_, POLLIN, 0};
      // On a timeout or a poll error, whatever has arrived is returned and closedByPeer_ stays
      // false. This is how a caller tells a silent connection from a closed one.
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return out;
      char buf[16384];
      ssize_t n = recv(fd_, buf, sizeof buf, 0);
      // An orderly end and a reset both count as closed by the peer.
      if (n <= 0) {
        closedByPeer_ = true;
        return out;
      }
      out.append(buf, static_cast<size_t>(n));
    }
  }
  bool closedByPeer() const { return closedByPeer_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool closedByPeer_ = false;
};

// Sends a large body on a connection from a thread of its own until it is
// all out or the connection fails.
class Uploader {
 public:
  // The thread uses the connection by reference, so the Conn must outlive the Uploader. Whole
  // blocks of 1 MiB are sent, which may overshoot the total by part of a block.
  Uploader(Conn& c, size_t total)
      : thread_([&c, total, this] {
          const std::string block(1 << 20, '\0');
          for (size_t sent = 0; sent < total && !stop_; sent += block.size())
            if (!c.send(block)) break;
        }) {}
  ~Uploader() {
    // The flag is read only between blocks. A send stuck on a full socket does not see it, so the
    // caller has to shut the socket down before this destructor joins.
    stop_ = true;
    thread_.join();
  }

 private:
  // Must stay declared before thread_: members are initialised in this order, and the thread reads
  // the flag as soon as it starts.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The extra text must be complete header lines, each with its own CRLF, because the CRLF added
// last is the blank line that ends the head.
std::string head(const LocalService& svc, const std::string& requestLine, const std::string& host,
                 const std::string& extra) {
  return requestLine + "\r\nHost: " + host + "\r\n" + extra + "\r\n";
}

TEST(FrontDoorLimits, RefusalsComeFromTheHeadBeforeAnyBodyIsRead) {
  struct Case {
    const char* name;
    std::string path;
    bool foreignHost;
    bool token;
    size_t declared;
    int status;
    std::string error;
  };
  const size_t huge = 512u << 20;
  // The cases also fix the order of the refusals. A missing token or a foreign Host is reported
  // although the declared 512 MiB is too large as well, and a foreign Host is refused even with a
  // valid token. The proxied path gets as far as the size check without a token.
  const Case cases[] = {
      {"no token", "/local/GetAppVersion", false, false, huge, 401, "未授权"},
      {"foreign host, local", "/local/GetAppVersion", true, true, huge, 403,
       "禁止访问：Host 不匹配"},
      {"foreign host, proxy", "/api/x", true, false, huge, 403, "禁止访问：Host 不匹配"},
      {"local body too large", "/local/GetAppVersion", false, true, huge, 413, "请求体过大"},
      {"proxied body too large", "/api/x", false, false, huge, 413, "请求体过大"},
      {"just over the local limit", "/local/GetAppVersion", false, true, kLocalBodyLimit + 1, 413,
       "请求体过大"},
  };
  LocalService svc(options());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const long before = residentKiB();
    Conn conn(svc.port());
    ASSERT_TRUE(conn.connected());
    std::string extra = "Content-Length: " + std::to_string(c.declared) + "\r\n";
    if (c.token) extra += "Authorization: Bearer " + kToken + "\r\n";
    ASSERT_TRUE(conn.send(head(svc, "POST " + c.path + " HTTP/1.1",
                               c.foreignHost ? "evil.example" : svc.host(), extra)));
    auto start = Clock::now();
    std::string reply;
    {
      // Sending from another thread lets the reply be read while the body is still on its way; a
      // service that read the body first would miss the time limit below.
      Uploader upload(conn, c.declared);
      reply = conn.readReply(budget(10s));
      EXPECT_LT(Clock::now() - start, tightBudget(100ms)) << "answered only after reading";
      // Wakes an upload blocked in send, so that the join at the end of this scope returns. It has
      // to come before the closing brace.
      shutdown(conn.fd(), SHUT_RDWR);
    }
    EXPECT_EQ(testing::statusOf(reply), c.status) << reply.substr(0, 200);
    EXPECT_EQ(testing::bodyOf(reply), "{\"error\":\"" + c.error + "\",\"ok\":false}");
    // The limit is 16 MiB of growth, far below the 512 MiB that most of the cases declare.
    EXPECT_LT(residentKiB() - before, 16 * 1024) << "the body was buffered";
  }
  // And the service carries on.
  std::string ok = testing::rawExchange(
      svc.port(), "GET / HTTP/1.1\r\nHost: " + svc.host() + "\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(testing::statusOf(ok), 200);
}

TEST(FrontDoorLimits, AChunkedBodyBeyondTheLimitIsRefused) {
  LocalService svc(options());
  Conn conn(svc.port());
  ASSERT_TRUE(
      conn.send(head(svc, "POST /local/GetAppVersion HTTP/1.1", svc.host(),
                     "Authorization: Bearer " + kToken + "\r\nTransfer-Encoding: chunked\r\n")));
  // The chunk size is hexadecimal: 10000 is 65536 bytes, and 17 chunks make 1114112 bytes, or 1
  // MiB and 64 KiB. The closing zero chunk is not sent, so the refusal cannot wait for the end of
  // the body.
  const std::string chunk = "10000\r\n" + std::string(0x10000, 'a') + "\r\n";
  // Stops early if the service closes the connection before all the chunks are out.
  for (int i = 0; i < 17 && conn.send(chunk); ++i) {
  }
  std::string reply = conn.readReply(budget(10s));
  EXPECT_EQ(testing::statusOf(reply), 413);
  EXPECT_EQ(testing::bodyOf(reply), "{\"error\":\"请求体过大\",\"ok\":false}");
}

TEST(FrontDoorLimits, HeadersAreBoundedInNumberAndSize) {
  struct Case {
    const char* name;
    size_t fields;  // besides Host
    int status;
  };
  // Host counts towards the limit: 99 fields and Host make 100 and pass, one more is refused.
  const Case cases[] = {
      {"99 fields and Host", 99, 200},
      {"100 fields and Host", 100, 431},
      {"a million fields", 1000000, 431},
  };
  LocalService svc(options());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const long before = residentKiB();
    Conn conn(svc.port());
    std::atomic<bool> stop{false};
    // Runs beside the reader because the refusal may arrive long before a million fields are sent.
    std::thread sender([&] {
      if (!conn.send("GET / HTTP/1.1\r\nHost: " + svc.host() + "\r\n")) return;
      std::string batch;
      for (size_t i = 0; i < c.fields && !stop; ++i) {
        batch += "X-F: " + std::to_string(i) + "\r\n";
        // Fields go out in batches of about 32 KiB, and the last field flushes whatever is left.
        if (batch.size() > 32768 || i + 1 == c.fields) {
          if (!conn.send(batch)) return;
          batch.clear();
        }
      }
      conn.send("\r\n");
    });
    auto start = Clock::now();
    std::string reply = conn.readReply(budget(10s));
    EXPECT_LT(Clock::now() - start, tightBudget(1000ms));
    // The order matters: the flag ends the loop, the shutdown frees a send that is blocked, and
    // only then can the join return. The checks before it are EXPECT and not ASSERT, since leaving
    // with the thread unjoined would terminate the process.
    stop = true;
    shutdown(conn.fd(), SHUT_RDWR);
    sender.join();
    EXPECT_EQ(testing::statusOf(reply), c.status) << reply.substr(0, 200);
    EXPECT_LT(residentKiB() - before, 16 * 1024);
  }
}

TEST(FrontDoorLimits, TwoThousandIdleConnectionsDoNotHoldUpARequest) {
  // Both ends of a connection live in this process, so 2000 connections can take up to 4000
  // descriptors.
  if (!allowOpenFiles(8192)) GTEST_SKIP() << "the open-file limit is below 8192";
  LocalService svc(options());
  std::vector<std::unique_ptr<Conn>> idle;
  for (int i = 0; i < 2000; ++i) {
    idle.push_back(std::make_unique<Conn>(svc.port()));
    ASSERT_TRUE(idle.back()->connected()) << i;
  }
  // The clock starts before connecting, so a wait to be accepted counts as well.
  auto start = Clock::now();
  Conn conn(svc.port());
  ASSERT_TRUE(conn.send(head(svc, "POST /local/GetAppVersion HTTP/1.1", svc.host(),
                             "Authorization: Bearer " + kToken + "\r\nContent-Length: 0\r\n")));
  std::string reply = conn.readReply(budget(10s));
  EXPECT_LT(Clock::now() - start, tightBudget(1000ms));
  EXPECT_EQ(testing::statusOf(reply), 200) << reply;
  // Room was made by closing the longest-idle connections.
  EXPECT_LE(svc.server().connections(), 512u);
}

TEST(FrontDoorLimits, WhenEveryConnectionIsBusyANewOneIsClosedAtOnce) {
  // Declared ahead of the service, and so destroyed after it, because the Hold handler uses these
  // variables by reference.
  std::mutex mu;
  std::condition_variable cv;
  int holding = 0;
  bool release = false;
  ServerOptions o = options();
  o.limits.maxConnections = 3;
  o.limits.reservedConnections = 0;  // the reserve has tests of its own
  o.extra["Hold"] = [&](const std::string&) -> core::Result<Payload> {
    std::unique_lock lk(mu);
    ++holding;
    cv.notify_all();
    // The wait is bounded so that handlers let go even if an assertion fails and nobody sets
    // release.
    cv.wait_for(lk, budget(30s), [&] { return release; });
    return Payload(nullptr);
  };
  LocalService svc(std::move(o));
  const std::string call = head(svc, "POST /local/Hold HTTP/1.1", svc.host(),
                                "Authorization: Bearer " + kToken + "\r\nContent-Length: 0\r\n");
  std::vector<std::unique_ptr<Conn>> busy;
  for (int i = 0; i < 3; ++i) {
    busy.push_back(std::make_unique<Conn>(svc.port()));
    ASSERT_TRUE(busy.back()->send(call));
  }
  {
    std::unique_lock lk(mu);
    // All three handlers must be running before the next connection is opened; until then one of
    // the three might not count as busy.
    ASSERT_TRUE(cv.wait_for(lk, budget(10s), [&] { return holding == 3; }));
  }
  Conn extra(svc.port());
  auto start = Clock::now();
  std::string reply = extra.readReply(budget(10s));
  // An empty reply alone could also mean that time ran out, so the close is checked separately.
  // The connection has sent nothing, which shows the service closes it without waiting for a
  // request.
  EXPECT_TRUE(extra.closedByPeer());
  EXPECT_EQ(reply, "");
  EXPECT_LT(Clock::now() - start, tightBudget(500ms));
  {
    std::lock_guard lk(mu);
    release = true;
  }
  cv.notify_all();
  // The replies show that the busy connections were left alone when the extra one was closed.
  for (auto& c : busy) EXPECT_EQ(testing::statusOf(c->readReply(budget(10s))), 200);
}

}  // namespace
}  // namespace velmora::localserver
