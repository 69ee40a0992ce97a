// The cloud proxy against a real upstream on loopback.
#include "localserver/proxy.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/cloud/api_base.hpp"
#include "core/logging/log.hpp"
#include "support/eventually.hpp"
#include "support/fault_server.hpp"
#include "support/local_service.hpp"
#include "support/time_scale.hpp"

namespace velmora::localserver {
namespace {

using namespace std::chrono_literals;
using testing::bodyOf;
using testing::FaultServer;
using testing::LocalService;
using testing::rawExchange;
using testing::statusOf;

// Runs the local service with its cloud base pointed at a loopback server and compares what the
// page receives with what that server recorded. A test first sets up the upstream, then an
// ApiBaseGuard, then the service, and sends requests through a client or as raw bytes.
// SteppedStream adds an upstream whose event frames are released by hand, which makes streaming
// and cancelling observable. The base is shared by everything in the process, so it must be put
// back when a test ends.
ServerOptions options() {
  ServerOptions o;
  o.token = "t";
  o.dist = testing::samplePages();
  o.shellIdentifier = "desktop";
  return o;
}

// Points the proxy at base for the life of the guard.
struct ApiBaseGuard {
  explicit ApiBaseGuard(const std::string& base) { core::setAPIBase(base); }
  // Goes back to the default base, not to the one set before, so nested guards do not restore the
  // outer guard's value.
  ~ApiBaseGuard() { core::setAPIBase(core::defaultAPIBase()); }
};

// A template because the service's and the upstream's header maps need not be the same type; it
// asks only for find, end and a pair-like entry. For a repeated field it returns just one of the
// values, so tests that care about repeats also count.
template <class HeaderMap>
std::string headerValue(const HeaderMap& h, const std::string& name) {
  auto it = h.find(name);
  return it == h.end() ? std::string() : it->second;
}

TEST(Proxy, ForwardsPathQueryHeadersAndBody) {
  FaultServer cloud;
  cloud.serve("/api/client/version", "{\"code\":200}");
  ApiBaseGuard guard(cloud.url(""));
  LocalService svc(options());
  // The request is written out byte by byte so that it holds exactly these fields. A client
  // library would add some of its own and blur the checks on added headers below.
  std::string raw = rawExchange(
      svc.port(),
      "GET /api/client/version?x=1&y=%20 HTTP/1.1\r\nHost: " + svc.host() +
          "\r\nAuthorization: Bearer cloud-token\r\nX-Custom: v\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(statusOf(raw), 200);
  EXPECT_EQ(bodyOf(raw), "{\"code\":200}");
  auto got = cloud.requestsFor("/api/client/version");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "GET");
  // The escape arrives as "%20", neither decoded nor escaped a second time.
  EXPECT_EQ(got[0].query, "x=1&y=%20");
  EXPECT_EQ(headerValue(got[0].headers, "Authorization"), "Bearer cloud-token");
  EXPECT_EQ(headerValue(got[0].headers, "X-Custom"), "v");
  EXPECT_EQ(headerValue(got[0].headers, "X-Forwarded-For"), "127.0.0.1");
  // The upstream sees the Host the page used, not the address of the cloud it was sent to.
  EXPECT_EQ(headerValue(got[0].headers, "Host"), svc.host());
  // The page sent neither field, so finding one here would mean the proxy's own HTTP client had
  // added its defaults.
  EXPECT_EQ(got[0].headers.count("User-Agent"), 0u);
  EXPECT_EQ(got[0].headers.count("Accept"), 0u);

  const std::string body = "{\"username\":\"demo\"}";
  cloud.serve("/api/client/auth/login", "{\"code\":200,\"data\":{}}");
  std::string post = rawExchange(
      svc.port(), "POST /api/client/auth/login HTTP/1.1\r\nHost: " + svc.host() +
                      "\r\nContent-Type: application/json\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  EXPECT_EQ(statusOf(post), 200);
  auto posted = cloud.requestsFor("/api/client/auth/login");
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].method, "POST");
  EXPECT_EQ(headerValue(posted[0].headers, "Content-Type"), "application/json");
}

TEST(Proxy, BaseEndingInSlashJoinsWithOneSlash) {
  FaultServer cloud;
  // Served only under the joined path, so a double slash or a lost prefix would not produce this
  // body.
  cloud.serve("/prefix/api/a", "ok");
  ApiBaseGuard guard(cloud.url("/prefix/"));
  LocalService svc(options());
  auto c = svc.client();
  auto res = c->Get("/api/a");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "ok");
}

TEST(Proxy, UploadsAreForwardedAndStatusesPassThrough) {
  FaultServer cloud;
  cloud.serve("/uploads/qr.png", "PNG");
  // An error answer with a body of its own: the proxy has to hand on both the status and the body
  // and not put its own reply in their place.
  testing::Fault notFound;
  notFound.status = 404;
  notFound.statusBody = "{\"code\":404}";
  cloud.fault("/api/missing", notFound);
  ApiBaseGuard guard(cloud.url(""));
  LocalService svc(options());
  auto c = svc.client();
  auto up = c->Get("/uploads/qr.png");
  ASSERT_TRUE(up);
  EXPECT_EQ(up->body, "PNG");
  auto missing = c->Get("/api/missing");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, "{\"code\":404}");
}

TEST(Proxy, UnreachableCloudAnswers502WithEmptyBody) {
  // A server is started and destroyed just to learn a port number on which nothing is listening
  // any more.
  int deadPort;
  {
    FaultServer gone;
    deadPort = gone.port();
  }
  ApiBaseGuard guard("http://127.0.0.1:" + std::to_string(deadPort));
  // The observer writes to these two by reference, so they are declared before it and outlive it.
  // The service comes last and is therefore shut down first, while logging still has somewhere to
  // go.
  std::vector<std::string> lines;
  std::mutex mu;
  core::LogObserver obs([&](std::string_view l) {
    std::lock_guard lk(mu);
    lines.emplace_back(l);
  });
  LocalService svc(options());
  std::string raw =
      rawExchange(svc.port(), "GET /api/client/user/info HTTP/1.1\r\nHost: " + svc.host() +
                                  "\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(statusOf(raw), 502);
  EXPECT_EQ(bodyOf(raw), "");
  // The service is still running and may log from its own threads, so the lines are read under the
  // same lock that the observer takes.
  std::lock_guard lk(mu);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().rfind("http: proxy error: ", 0), 0u) << lines.back();
}

// An upstream event stream whose frames the test releases one at a time.
class SteppedStream {
 public:
  // The server calls the provider again and again, and each call either writes one frame or ends
  // the stream. The port is bound before the thread starts, so port() is valid as soon as the
  // object exists, and the constructor then waits for the server to run.
  SteppedStream() {
    http_.Get("/api/stream", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider(
          "text/event-stream",
          [this](size_t, httplib::DataSink& sink) {
            std::unique_lock lk(mu_);
            cv_.wait(lk, [&] { return released_ > sent_ || finished_; });
            // Frames already released go out before the end is honoured. With three released, two
            // sent and finish() called, the next call still writes frame 2, and only the one after
            // it ends the stream.
            if (released_ > sent_) {
              std::string frame = "data: {\"n\":" + std::to_string(sent_++) + "}\n\n";
              // A write to a reader that has gone returns false, which makes the server give up
              // the stream and run the callback below.
              return sink.write(frame.data(), frame.size());
            }
            sink.done();
            return true;
          },
          [this](bool) {
            // Runs however the stream ended, so the count covers both a normal finish and a broken
            // connection.
            std::lock_guard lk(mu_);
            ++ended_;
            cv_.notify_all();
          });
    });
    http_.set_keep_alive_timeout(1);
    port_ = http_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { http_.listen_after_bind(); });
    (void)testing::eventually([this] { return http_.is_running(); }, testing::budget(10s), 1ms);
  }
  ~SteppedStream() {
    // Has to come before stop and join: a provider may be asleep waiting for a frame, and without
    // this wake-up its thread would never return and the join would hang.
    finish();
    http_.stop();
    thread_.join();
  }
  void release() {
    std::lock_guard lk(mu_);
    ++released_;
    cv_.notify_all();
  }
  void finish() {
    std::lock_guard lk(mu_);
    finished_ = true;
    cv_.notify_all();
  }
  int port() const { return port_; }
  // Waits until the upstream side of a stream has ended (its reader went away).
  bool waitEnded(std::chrono::milliseconds limit) {
    std::unique_lock lk(mu_);
    // The count is never reset, so once one stream has ended every later call returns true
    // immediately.
    return cv_.wait_for(lk, limit, [&] { return ended_ > 0; });
  }

 private:
  httplib::Server http_;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  // Guarded by mu_, as is finished_. released_ minus sent_ is the number of frames the provider
  // may still write without waiting.
  int released_ = 0, sent_ = 0, ended_ = 0;
  bool finished_ = false;
  // Written once in the constructor before the server thread starts and not changed afterwards, so
  // it is read without the lock.
  int port_ = 0;
};

TEST(Proxy, UpstreamEventStreamArrivesFrameByFrame) {
  SteppedStream upstream;
  ApiBaseGuard guard("http://127.0.0.1:" + std::to_string(upstream.port()));
  LocalService svc(options());
  auto c = svc.client();
  std::mutex mu;
  std::condition_variable cv;
  std::string received;
  // Get does not return until the stream ends, so it needs a thread of its own while the test
  // releases frames.
  std::thread reader([&] {
    c->Get("/api/stream", [&](const char* data, size_t n) {
      std::lock_guard lk(mu);
      // Chunks need not line up with frames, so the bytes are collected and the test searches the
      // whole text for each frame.
      received.append(data, n);
      cv.notify_all();
      return true;
    });
  });
  for (int i = 0; i < 3; ++i) {
    upstream.release();
    std::string want = "data: {\"n\":" + std::to_string(i) + "}\n\n";
    std::unique_lock lk(mu);
    // Each frame must reach the page before the next one is even produced.
    ASSERT_TRUE(cv.wait_for(lk, testing::budget(15s), [&] {
      return received.find(want) != std::string::npos;
    })) << i;
  }
  // Ends the stream so that the blocked Get returns; joining the reader first would wait forever.
  upstream.finish();
  reader.join();
}

TEST(Proxy, PageGoingAwayCancelsTheUpstreamRequest) {
  SteppedStream upstream;
  ApiBaseGuard guard("http://127.0.0.1:" + std::to_string(upstream.port()));
  LocalService svc(options());
  {
    auto c = svc.client();
    // Released before the request is made, so the first frame is ready as soon as the upstream
    // gets it and the page has something to hang up on.
    upstream.release();
    // Read the first frame, then hang up.
    c->Get("/api/stream", [&](const char* data, size_t n) { return false; });
  }
  // The proxy notices the closed page and drops its upstream connection, so
  // one of the upstream's next writes fails and its stream ends.
  bool ended = false;
  const auto until = std::chrono::steady_clock::now() + testing::budget(15s);
  while (!ended && std::chrono::steady_clock::now() < until) {
    // A closed connection shows up only when something is written to it, and an early write can
    // still succeed, so a new frame is released each round until one fails.
    upstream.release();
    ended = upstream.waitEnded(50ms);
  }
  EXPECT_TRUE(ended);
}

// Paths that would climb out of /api/ or /uploads/ once their dot segments
// were resolved never reach the cloud; the rest arrive resolved, without the
// page's cookies and with the peer as the only forwarded address.
TEST(Proxy, DotSegmentsStayInsideTheProxiedTrees) {
  FaultServer cloud;
  cloud.serve("/api/b", "b");
  // Real answers wait outside the proxied trees, so a path that slipped through would come back as
  // 200 and not as a 404 that looks like a refusal.
  cloud.serve("/x", "secret");
  cloud.serve("/__admin/state", "secret");
  ApiBaseGuard guard(cloud.url(""));
  LocalService svc(options());
  struct Case {
    std::string target;
    int status;
  };
  const Case cases[] = {
      {"/api/../x", 404},       {"/api/%2e%2e/x", 404},         {"/api/a/../../x", 404},
      {"/uploads/..%2fx", 404}, {"/api/../__admin/state", 404}, {"/api/..%5c__admin/state", 404},
      {"/api/a/../b", 200},
  };
  for (const auto& c : cases) {
    std::string raw =
        rawExchange(svc.port(), "GET " + c.target + " HTTP/1.1\r\nHost: " + svc.host() +
                                    "\r\nCookie: velmora_window=s3cret\r\n"
                                    "X-Forwarded-For: 6.6.6.6\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(statusOf(raw), c.status) << c.target;
  }
  auto all = cloud.requests();
  // Counts requests on every path: seven were sent, six had to stop at the proxy, and only
  // "/api/a/../b" may arrive, already resolved to "/api/b".
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].path, "/api/b");
  EXPECT_EQ(all[0].headers.count("Cookie"), 0u);
  EXPECT_EQ(headerValue(all[0].headers, "X-Forwarded-For"), "127.0.0.1");
}

// The head of a raw reply, and how many times a field appears in it with a value.
std::vector<std::string> fieldValues(const std::string& raw, const std::string& name) {
  std::vector<std::string> out;
  // Keeps the line break that ends the last field, so that every field in the head is closed by
  // one. If there is no blank line at all, npos + 2 wraps round to 1 and the head is too short to
  // match anything.
  const std::string head = raw.substr(0, raw.find("\r\n\r\n") + 2);
  // The leading line break ties the match to the start of a line, so a longer name that merely
  // ends in this one is not counted. Case must match exactly.
  const std::string key = "\r\n" + name + ": ";
  for (size_t at = head.find(key); at != std::string::npos; at = head.find(key, at + 1)) {
    size_t from = at + key.size();
    out.push_back(head.substr(from, head.find("\r\n", from) - from));
  }
  return out;
}

TEST(Proxy, EveryReplyIsSandboxedAndOnlyJSONAndImagesAreShownInPlace) {
  FaultServer cloud;
  cloud.serve("/uploads/evil.html", "<script>fetch('/')</script>", "text/html; charset=utf-8");
  cloud.serve("/uploads/qr.png", "PNG", "image/png");
  cloud.serve("/api/client/user/info", "{\"code\":200}", "application/json; charset=utf-8");
  // The fault adds headers to a path that is also served normally, giving a 200 reply that already
  // carries its own, conflicting values for the fields the proxy sets.
  cloud.fault("/uploads/inline.txt", testing::faultWith([](testing::Fault& f) {
                f.headers = {{"Content-Disposition", "inline"},
                             {"Content-Security-Policy", "script-src *"},
                             {"X-Content-Type-Options", "none"}};
              }));
  cloud.serve("/uploads/inline.txt", "hello", "text/plain");
  ApiBaseGuard guard(cloud.url(""));
  LocalService svc(options());
  struct Case {
    std::string target;
    int status;
    // Compared as a list, so an empty one demands that the field is absent and a single entry also
    // rules out a duplicate.
    std::vector<std::string> disposition;
  };
  const Case cases[] = {
      {"/uploads/evil.html", 200, {"attachment"}},
      {"/uploads/inline.txt", 200, {"attachment"}},
      {"/uploads/qr.png", 200, {}},
      {"/api/client/user/info", 200, {}},
      {"/api/not-there", 404, {"attachment"}},  // the cloud's own "not found" text
      {"/api/../x", 404, {"attachment"}},       // refused by the proxy itself
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    std::string raw =
        rawExchange(svc.port(), "GET " + c.target + " HTTP/1.1\r\nHost: " + svc.host() +
                                    "\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(statusOf(raw), c.status);
    EXPECT_EQ(fieldValues(raw, "Content-Security-Policy"),
              std::vector<std::string>{"sandbox; default-src 'none'"});
    EXPECT_EQ(fieldValues(raw, "X-Content-Type-Options"), std::vector<std::string>{"nosniff"});
    EXPECT_EQ(fieldValues(raw, "Content-Disposition"), c.disposition);
  }
  int deadPort;
  {
    FaultServer gone;
    deadPort = gone.port();
  }
  // Takes over from the guard above while the same service keeps running, so the 502 below also
  // shows that a new base applies without a restart.
  ApiBaseGuard down("http://127.0.0.1:" + std::to_string(deadPort));
  std::string raw =
      rawExchange(svc.port(), "GET /uploads/evil.html HTTP/1.1\r\nHost: " + svc.host() +
                                  "\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(statusOf(raw), 502);
  EXPECT_EQ(fieldValues(raw, "Content-Security-Policy"),
            std::vector<std::string>{"sandbox; default-src 'none'"});
}

TEST(Proxy, AddressesThePageClaimsAreDroppedOnTheWay) {
  FaultServer cloud;
  cloud.serve("/api/client/version", "{\"code\":200}");
  ApiBaseGuard guard(cloud.url(""));
  LocalService svc(options());
  std::string raw =
      rawExchange(svc.port(), "GET /api/client/version HTTP/1.1\r\nHost: " + svc.host() +
                                  "\r\nForwarded: for=10.6.6.6\r\n"
                                  "X-Real-IP: 10.6.6.7\r\n"
                                  "X-Forwarded-For: 10.6.6.8\r\n"
                                  "Connection: close\r\n\r\n");
  EXPECT_EQ(statusOf(raw), 200);
  auto got = cloud.requestsFor("/api/client/version");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].headers.count("Forwarded"), 0u);
  EXPECT_EQ(got[0].headers.count("X-Real-IP"), 0u);
  // The field exists because the proxy writes it; a count of one shows that the page's address was
  // not left beside it.
  EXPECT_EQ(got[0].headers.count("X-Forwarded-For"), 1u);
  EXPECT_EQ(headerValue(got[0].headers, "X-Forwarded-For"), "127.0.0.1");
}

// A cloud that refuses an upload after its head, before reading the body,
// ends the transfer while the page's body is still being sent on: the proxy
// must keep what it uploads alive until the transfer is over. Run under
// AddressSanitizer this shows any read of freed memory.
TEST(Proxy, AnUploadTheCloudRefusesEarlyLeavesTheServiceServing) {
  FaultServer cloud(1 << 20);
  cloud.serve("/api/upload", "{}");
  ApiBaseGuard guard("http://127.0.0.1:" + std::to_string(cloud.port()));
  LocalService svc(options());
  // As large as kProxyBodyLimit, so that plenty is still unsent when the cloud gives its answer.
  const std::string body(kProxyBodyLimit, 'x');
  for (int i = 0; i < 3; ++i) {
    std::string raw = rawExchange(svc.port(),
                                  "POST /api/upload HTTP/1.1\r\nHost: " + svc.host() +
                                      "\r\nContent-Type: application/octet-stream\r\n"
                                      "Connection: close\r\nContent-Length: " +
                                      std::to_string(body.size()) + "\r\n\r\n" + body,
                                  testing::budget(20s));
    int status = statusOf(raw);
    // Which one arrives depends on timing: the cloud's 413 if its reply is read in time, or the
    // proxy's 502 if the broken transfer is noticed first.
    EXPECT_TRUE(status == 413 || status == 502) << raw.substr(0, 200);
  }
  // A new connection after the refused uploads shows that the service itself is still up and
  // answering.
  std::string page = rawExchange(
      svc.port(), "GET / HTTP/1.1\r\nHost: " + svc.host() + "\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(statusOf(page), 200);
}

}  // namespace
}  // namespace velmora::localserver
