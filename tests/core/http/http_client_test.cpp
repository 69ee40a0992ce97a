// The HTTP client against real loopback servers.
#include "core/http/http_client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/fault_server.hpp"
#include "support/time_scale.hpp"

namespace velmora::core {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::budget;
using testing::Fault;
using testing::FaultServer;
using testing::tightBudget;

// Gives a marker for an absent field, so a test can assert absence by plain comparison and still
// tell it from a field sent with an empty value.
std::string headerOf(const testing::RecordedRequest& r, const std::string& name) {
  auto it = r.headers.find(name);
  return it == r.headers.end() ? std::string("<none>") : it->second;
}

// The i / 251 term shifts the letters every 251 bytes, so the body does not simply repeat every 26
// and a lost or doubled piece tends to show. Byte 0 is 'a', byte 1 is 'h', and byte 251 is 'q'
// where the first term alone would give 'p'.
std::string bigBody(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return s;
}

struct Received {
  HttpOutcome outcome;
  std::string body;
  // Counts calls of the head callback, so a test can tell one reported head from none or several.
  int heads = 0;
};

// Runs one exchange and collects what the callbacks saw next to what send returned. The sink
// appends because a body can arrive in several pieces. Passing false for keepGoing makes the head
// callback ask for a stop.
Received fetch(const HttpClient& client, const HttpRequest& req,
               const Context& ctx = Context::background(), bool keepGoing = true) {
  Received r;
  r.outcome = client.send(
      ctx, req,
      [&](const HttpResponseHead&) {
        ++r.heads;
        return keepGoing;
      },
      [&](std::string_view piece) -> Status {
        r.body.append(piece);
        return {};
      });
  return r;
}

HttpRequest get(std::string url) {
  HttpRequest req;
  req.url = std::move(url);
  // Sets the connect limit alone; tests that need other limits overwrite them on the returned
  // request.
  req.limits.connect = budget(3s);
  return req;
}

TEST(HttpClient, HeadersBodyAndAddressAreThoseOfTheFinalResponse) {
  FaultServer server;
  const std::string body = bigBody(200'000);
  server.serve("/end", body);
  // The extra field is put on /end alone, so finding it later proves that the reported fields came
  // from the last response. One hop is given as a path and the other as a full URL.
  Fault tagged;
  tagged.headers = {{"X-Hop", "end"}};
  server.fault("/end", tagged);
  server.redirect("/start", "/mid", 302);
  server.redirect("/mid", server.url("/end"), 301);
  HttpClient client;
  Received r = fetch(client, get(server.url("/start")));
  ASSERT_TRUE(r.outcome.ok()) << r.outcome.error->message();
  // Three responses arrive but one head is reported: those of the followed redirects stay inside
  // the client.
  EXPECT_EQ(r.heads, 1);
  EXPECT_EQ(r.outcome.head.status, 200);
  EXPECT_EQ(r.outcome.head.url, server.url("/end"));
  ASSERT_NE(r.outcome.head.headers.first("x-hop"), nullptr);
  EXPECT_EQ(*r.outcome.head.headers.first("x-hop"), "end");
  // Both hops carried a Location, so finding one here would mean that fields of an earlier
  // response were left in the final head.
  EXPECT_EQ(r.outcome.head.headers.first("Location"), nullptr);
  EXPECT_EQ(r.body, body);
  EXPECT_EQ(r.outcome.bytesReceived, body.size());
}

TEST(HttpClient, ARedirectNotToBeFollowedIsTheAnswer) {
  FaultServer server;
  server.serve("/end", "x");
  server.redirect("/start", "/end", 307);
  HttpClient client;
  HttpRequest req = get(server.url("/start"));
  // With following off, the 307 is an ordinary successful outcome, and the caller reads the target
  // from its Location field.
  req.redirects.follow = false;
  Received r = fetch(client, req);
  ASSERT_TRUE(r.outcome.ok());
  EXPECT_EQ(r.outcome.head.status, 307);
  ASSERT_NE(r.outcome.head.headers.first("Location"), nullptr);
  EXPECT_EQ(r.outcome.head.url, server.url("/start"));
  EXPECT_TRUE(server.requestsFor("/end").empty());
}

TEST(HttpClient, OnlyHttpAndHttpsAreFetched) {
  FaultServer server;
  server.redirect("/to-file", "file:///etc/passwd");
  server.redirect("/to-ftp", "ftp://127.0.0.1:" + std::to_string(server.port()) + "/x");
  server.redirect("/to-gopher", "gopher://127.0.0.1/x");
  HttpClient client;
  // The first three addresses are refused only after a redirect, the last two straight away, so
  // the scheme rule has to hold at both points. The ftp addresses use the port of the running
  // server, so something is listening there and the refusal cannot be mistaken for a failed
  // connection.
  for (const std::string url : {server.url("/to-file"), server.url("/to-ftp"),
                                server.url("/to-gopher"), std::string("file:///etc/passwd"),
                                "ftp://127.0.0.1:" + std::to_string(server.port()) + "/x"}) {
    Received r = fetch(client, get(url));
    EXPECT_EQ(r.outcome.kind, HttpErrorKind::SchemeRefused) << url;
    EXPECT_TRUE(r.outcome.error.has_value()) << url;
    EXPECT_EQ(r.body, "") << url;
    // Stays 0 for the redirecting addresses too, although a 3xx response did arrive.
    EXPECT_EQ(r.heads, 0) << url;
  }
  EXPECT_TRUE(server.requestsFor("/x").empty());
}

TEST(HttpClient, RedirectsStopAtTheirMaximum) {
  FaultServer server;
  server.redirect("/loop", "/loop");
  HttpClient client;
  HttpRequest req = get(server.url("/loop"));
  req.redirects.maxCount = 3;
  Received r = fetch(client, req);
  EXPECT_EQ(r.outcome.kind, HttpErrorKind::TooManyRedirects);
  // The first request plus three followed redirects make four; the redirect in the fourth answer
  // is the one that goes over the maximum.
  EXPECT_EQ(server.requestsFor("/loop").size(), 4u);
}

TEST(HttpClient, TheBodyCapKeepsTheFirstBytes) {
  FaultServer server;
  const std::string body = bigBody(300'000);
  server.serve("/b", body);
  Fault chunked;
  // Without a Content-Length the size is not known in advance, so the cap can only be applied
  // while the bytes arrive.
  chunked.omitContentLength = true;
  server.serve("/chunked", body);
  server.fault("/chunked", chunked);
  struct Case {
    const char* path;
    uint64_t cap;
    HttpErrorKind kind;
    // Expected size of both the delivered body and bytesReceived. A body exactly as long as the
    // cap is complete, so a cap of 300,000 gives None here, while a cap of 1,000 keeps the first
    // 1,000 bytes and reports TooLarge.
    size_t kept;
  };
  const Case cases[] = {
      {"/b", 1000, HttpErrorKind::TooLarge, 1000},
      {"/b", 100'000, HttpErrorKind::TooLarge, 100'000},
      {"/chunked", 70'000, HttpErrorKind::TooLarge, 70'000},
      {"/b", body.size(), HttpErrorKind::None, body.size()},
      {"/b", body.size() + 1, HttpErrorKind::None, body.size()},
  };
  HttpClient client;
  for (const auto& c : cases) {
    HttpRequest req = get(server.url(c.path));
    req.maxBodyBytes = c.cap;
    Received r = fetch(client, req);
    EXPECT_EQ(r.outcome.kind, c.kind) << c.path << " " << c.cap;
    // The count covers what was handed to the sink, not bytes that arrived beyond the cap.
    EXPECT_EQ(r.outcome.bytesReceived, c.kept) << c.path << " " << c.cap;
    EXPECT_EQ(r.body, body.substr(0, c.kept)) << c.path << " " << c.cap;
  }
}

TEST(HttpClient, GzipIsAskedForAndDecodedOnlyByTheRule) {
  FaultServer server;
  const std::string plain = bigBody(50'000);
  server.serve("/z", plain);
  Fault gz;
  // The server compresses this path even when the request did not ask for it, which lets the None
  // rule show that the body is passed on undecoded.
  gz.gzip = true;
  server.fault("/z", gz);
  struct Case {
    Decoding rule;
    bool asks;
    bool decoded;
  };
  const Case cases[] = {
      {Decoding::None, false, false},
      {Decoding::Gzip, true, true},
      {Decoding::AnySupported, true, true},
  };
  HttpClient client;
  for (const auto& c : cases) {
    // The server keeps its record across requests, so it is emptied for each rule; the check for
    // exactly one request below relies on that.
    server.clearRequests();
    HttpRequest req = get(server.url("/z"));
    req.decoding = c.rule;
    Received r = fetch(client, req);
    const int rule = static_cast<int>(c.rule);
    ASSERT_TRUE(r.outcome.ok()) << rule;
    auto seen = server.requestsFor("/z");
    ASSERT_EQ(seen.size(), 1u);
    const std::string asked = headerOf(seen[0], "Accept-Encoding");
    EXPECT_EQ(asked.find("gzip") != std::string::npos, c.asks) << rule << " " << asked;
    if (c.decoded) {
      EXPECT_EQ(r.body, plain) << rule;
    } else {
      ASSERT_GE(r.body.size(), 2u);
      EXPECT_EQ(r.body.substr(0, 2), "\x1f\x8b") << rule;  // the gzip magic, as sent
      EXPECT_LT(r.body.size(), plain.size()) << rule;
    }
  }
}

TEST(HttpClient, SendsExactlyTheGivenFields) {
  FaultServer server;
  server.serve("/f", "0123456789");
  HttpClient client;
  HttpRequest req = get(server.url("/f"));
  req.headers = {{"X-One", "1"}};
  // Both ends are inclusive: 2 to 4 of "0123456789" is "234", three bytes.
  req.range = ByteRange{2, 4};
  Received r = fetch(client, req);
  ASSERT_TRUE(r.outcome.ok());
  EXPECT_EQ(r.outcome.head.status, 206);
  EXPECT_EQ(r.body, "234");
  auto seen = server.requestsFor("/f");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(headerOf(seen[0], "X-One"), "1");
  // libcurl adds an Accept field by itself, so its absence has to be brought about by the client.
  // The same goes for the form Content-Type it gives a POST and the Expect it can add for larger
  // bodies, both checked below.
  EXPECT_EQ(headerOf(seen[0], "Accept"), "<none>");
  EXPECT_EQ(headerOf(seen[0], "User-Agent"), "<none>");
  EXPECT_EQ(headerOf(seen[0], "Accept-Encoding"), "<none>");

  HttpRequest post = get(server.url("/f"));
  post.method = "POST";
  post.body = std::string(5000, 'p');
  Received posted = fetch(client, post);
  ASSERT_TRUE(posted.outcome.ok());
  seen = server.requestsFor("/f");
  // The range request is still on record, so the POST is the second entry.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].method, "POST");
  EXPECT_EQ(headerOf(seen[1], "Content-Length"), "5000");
  EXPECT_EQ(headerOf(seen[1], "Content-Type"), "<none>");
  EXPECT_EQ(headerOf(seen[1], "Expect"), "<none>");
}

TEST(HttpClient, TheHeadCallbackStopsBeforeTheBody) {
  FaultServer server;
  server.serve("/big", bigBody(4 << 20));
  HttpClient client;
  Received r = fetch(client, get(server.url("/big")), Context::background(), false);
  EXPECT_EQ(r.outcome.kind, HttpErrorKind::StoppedByCaller);
  // A stop the caller asked for has its own kind but no error, so callers must look at the kind
  // and not only at whether an error is set.
  EXPECT_FALSE(r.outcome.error.has_value());
  EXPECT_TRUE(r.outcome.headComplete);
  EXPECT_EQ(r.outcome.head.status, 200);
  EXPECT_EQ(r.heads, 1);
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(r.outcome.bytesReceived, 0u);
}

TEST(HttpClient, ASinkFailureEndsTheExchangeWithItsError) {
  FaultServer server;
  server.serve("/b", bigBody(100'000));
  HttpClient client;
  const Error refusal = Error::make("disk full");
  int pieces = 0;
  // The head callback is left empty here: it is optional, and the exchange goes on to the body
  // without it.
  HttpOutcome out = client.send(Context::background(), get(server.url("/b")), {},
                                [&](std::string_view) -> Status {
                                  ++pieces;
                                  return fail(refusal);
                                });
  EXPECT_EQ(out.kind, HttpErrorKind::BodySink);
  ASSERT_TRUE(out.error.has_value());
  // The sink's own error has to be recognisable in the result, not just a general write failure.
  EXPECT_TRUE(out.error->is(refusal));
  // After the first failure the sink is not called again, even though 100,000 bytes were on offer.
  EXPECT_EQ(pieces, 1);
}

TEST(HttpClient, TransportFailuresKeepTheirKind) {
  // The server lives only inside the block below. Once it is destroyed its port has no listener,
  // so connecting there is expected to fail at once.
  int deadPort;
  {
    FaultServer gone;
    deadPort = gone.port();
  }
  struct Case {
    std::string url;
    HttpErrorKind kind;
  };
  // Names under .invalid are reserved never to exist, which makes the lookup fail without
  // depending on a real domain.
  const Case cases[] = {
      {"http://velmora-no-such-host.invalid/", HttpErrorKind::Resolve},
      {"http://127.0.0.1:" + std::to_string(deadPort) + "/", HttpErrorKind::Connect},
  };
  HttpClient client;
  for (const auto& c : cases) {
    Received r = fetch(client, get(c.url));
    EXPECT_EQ(r.outcome.kind, c.kind) << c.url;
    ASSERT_TRUE(r.outcome.error.has_value()) << c.url;
  }
}

// Each case runs against something that never answers in time and must end
// with its kind within its budget.
TEST(HttpClient, TimeLimitsEndTheExchange) {
  FaultServer server;
  server.serve("/silent", "x");
  Fault silent;
  silent.silent = true;
  server.fault("/silent", silent);
  server.serve("/slow-body", "x");
  Fault slowBody;
  // Far longer than the 250 ms whole-request limit tried below, yet short enough for the last
  // check of this test to wait it out.
  slowBody.bodyDelay = 1500ms;
  server.fault("/slow-body", slowBody);
  testing::FullBacklogListener unanswered;

  struct Case {
    const char* name;
    std::string url;
    // In order: whole request, wait for the headers, connect. A header wait of 0 sets no limit,
    // which is why the context deadline case can sit on the silent server until its 150 ms are
    // over.
    TransferLimits limits;
    std::chrono::milliseconds ctxDeadline;  // 0: none
    HttpErrorKind kind;
    std::chrono::milliseconds atLeast;
  };
  const Case cases[] = {
      {"header wait", server.url("/silent"), {10s, 150ms, 3s}, 0ms, HttpErrorKind::Timeout, 150ms},
      {"whole request",
       server.url("/slow-body"),
       {250ms, 0ms, 3s},
       0ms,
       HttpErrorKind::Timeout,
       250ms},
      {"connect", unanswered.url("/"), {10s, 0ms, 200ms}, 0ms, HttpErrorKind::Timeout, 200ms},
      {"context deadline",
       server.url("/silent"),
       {10s, 0ms, 3s},
       150ms,
       HttpErrorKind::Deadline,
       150ms},
  };
  HttpClient client;
  for (const auto& c : cases) {
    HttpRequest req = get(c.url);
    req.limits = c.limits;
    Context ctx = c.ctxDeadline.count() > 0
                      ? Context::withTimeout(Context::background(), c.ctxDeadline)
                      : Context::background();
    auto start = Clock::now();
    Received r = fetch(client, req, ctx);
    auto took = Clock::now() - start;
    EXPECT_EQ(r.outcome.kind, c.kind) << c.name;
    // The lower bound shows that the limit was really waited for and that the exchange did not
    // fail early; 5 ms are allowed for timer differences.
    EXPECT_GE(took, c.atLeast - 5ms) << c.name;
    // The other limits in each case are 3 or 10 seconds, so an end this soon can be put down to
    // the one under test.
    EXPECT_LT(took, c.atLeast + tightBudget(400ms)) << c.name;
    ASSERT_TRUE(r.outcome.error.has_value()) << c.name;
    if (c.kind == HttpErrorKind::Timeout)
      EXPECT_TRUE(r.outcome.error->has(ErrorCode::Timeout)) << c.name;
  }
  // The same slow answer succeeds under the usual limits, so the timeout above came from the limit
  // and not from the server. Both callbacks may be left out.
  EXPECT_EQ(client.send(Context::background(), get(server.url("/slow-body"))).kind,
            HttpErrorKind::None);
}

TEST(HttpClient, TheHeaderWaitStartsAgainAfterEachRedirect) {
  FaultServer server;
  server.serve("/end", "done");
  // Both hops together always take longer than the limit; each alone leaves it most of a
  // second for everything besides the server's wait, which a loaded machine needs.
  const auto hopWait = budget(1000ms);
  Fault slowEnd;
  slowEnd.headerDelay = hopWait;
  server.fault("/end", slowEnd);
  Fault slowHop;
  // The redirect is written out as a fault because it has to be delayed as well as answered with a
  // 302.
  slowHop.status = 302;
  slowHop.headers = {{"Location", "/end"}};
  slowHop.headerDelay = hopWait;
  server.fault("/hop", slowHop);
  HttpClient client;
  HttpRequest req = get(server.url("/hop"));
  // 1.9 times one hop's delay: with 1000 ms per hop the limit is 1900 ms, which one hop meets but
  // the 2000 ms of both would not. The request can succeed only if the wait is counted afresh for
  // the second hop.
  req.limits.headers = hopWait * 19 / 10;
  Received r = fetch(client, req);
  ASSERT_TRUE(r.outcome.ok()) << r.outcome.error->message();
  EXPECT_EQ(r.body, "done");
}

TEST(HttpClient, CancellationStopsTheExchangeAtOnce) {
  FaultServer server;
  server.serve("/silent", "x");
  Fault silent;
  silent.silent = true;
  server.fault("/silent", silent);
  testing::FullBacklogListener unanswered;
  struct Case {
    const char* name;
    std::string url;
  };
  const Case cases[] = {
      {"while connecting", unanswered.url("/")},
      {"while waiting for the headers", server.url("/silent")},
  };
  // A cancel ends the exchange within this, whatever it was waiting for.
  const auto kTightCancelBound = tightBudget(300ms);
  HttpClient client;
  for (const auto& c : cases) {
    Context ctx = Context::withCancel(Context::background());
    HttpRequest req = get(c.url);
    req.limits.connect = 0ms;  // libcurl's own, far longer than the test
    std::atomic<Clock::time_point> cancelledAt{Clock::time_point::max()};
    std::thread canceller([&] {
      // Gives the exchange time to get into the wait that the case is about before it is
      // cancelled.
      std::this_thread::sleep_for(100ms);
      cancelledAt = Clock::now();
      ctx.cancel();
    });
    Received r = fetch(client, req, ctx);
    // Taken before the join, so the time spent waiting for the thread does not count against the
    // bound.
    const auto returnedAt = Clock::now();
    // The thread uses ctx and cancelledAt by reference and must end before they do. Joining here
    // also makes sure that cancelledAt holds the real time when it is read below, even if fetch
    // came back early.
    canceller.join();
    EXPECT_EQ(r.outcome.kind, HttpErrorKind::Cancelled) << c.name;
    ASSERT_TRUE(r.outcome.error.has_value()) << c.name;
    EXPECT_TRUE(r.outcome.error->has(ErrorCode::Cancelled)) << c.name;
    EXPECT_LT(returnedAt - cancelledAt.load(), kTightCancelBound) << c.name;
  }
  // A context cancelled before the call gives the same kind as one cancelled midway.
  Context done = Context::withCancel(Context::background());
  done.cancel();
  EXPECT_EQ(client.send(done, get(server.url("/silent"))).kind, HttpErrorKind::Cancelled);
}

}  // namespace
}  // namespace velmora::core
