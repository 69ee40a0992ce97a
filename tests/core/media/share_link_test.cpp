// FetchAwemeID against a real server on 127.0.0.1, with the log watched.
#include "core/media/share_link.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "core/http/platform_headers.hpp"
#include "core/logging/log.hpp"
#include "scripted_socket_server.hpp"
#include "support/fault_server.hpp"
#include "support/time_scale.hpp"

namespace velmora::core {
namespace {

using namespace velmora::testing;
using namespace std::chrono_literals;

// Collects the log lines written while it lives.
class LogLines {
 public:
  // observer_ is declared last, so it is built after the mutex and the vector its callback uses,
  // and destroyed before them.
  LogLines()
      : observer_([this](std::string_view line) {
          std::lock_guard lk(mu_);
          lines_.emplace_back(line);
        }) {}
  std::vector<std::string> lines() {
    std::lock_guard lk(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
  LogObserver observer_;
};

// The links point at a running server, so a needless fetch would show up in requests(). An
// identifier in the path wins over modal_id, as /video/77?modal_id=88 gives 77, and 0042 keeps its
// zeros because identifiers are text. Surrounding blanks and words around the address are ignored.
TEST(FetchAwemeID, IdentifiersInTheLinkItselfNeedNoRequest) {
  FaultServer server;
  LogLines log;
  struct Case {
    std::string link;
    const char* want;
  } cases[] = {
      {server.url("/video/7301234567890123456"), "7301234567890123456"},
      {server.url("/discover?modal_id=123&x=1"), "123"},
      {server.url("/discover?a=b&modal_id=0042"), "0042"},
      {server.url("/video/77?modal_id=88"), "77"},
      {"  \r\n\t" + server.url("/video/5") + " \n", "5"},
      {"复制打开抖音 " + server.url("/video/66") + " 看看", "66"},
  };
  for (const auto& c : cases) EXPECT_EQ(FetchAwemeID(c.link), c.want) << c.link;
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(log.lines().empty());
}

// The chain has one relative redirect and one absolute 301, so it covers both forms of target. The
// identifier comes from the final address, even though nothing is served there.
TEST(FetchAwemeID, AShortLinkResolvesFromWhereItsRedirectsLand) {
  FaultServer server;
  server.redirect("/s/AbCd", "/hop?x=1");
  server.redirect("/hop", server.url("/video/7301234567890123456?previous_page=app"), 301);
  LogLines log;
  EXPECT_EQ(FetchAwemeID(" " + server.url("/s/AbCd") + "\n"), "7301234567890123456");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);  // the landing page answers 404, which does not matter
  EXPECT_EQ(reqs[0].path, "/s/AbCd");
  EXPECT_EQ(reqs[2].path, "/video/7301234567890123456");
  // Each hop is checked, since a client could send its headers on the first request and drop them,
  // or add a Referer, when it follows a redirect.
  for (const auto& r : reqs) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.headers.find("User-Agent")->second, dlDefaultUserAgent);
    EXPECT_EQ(r.headers.count("Referer"), 0u);
  }
  EXPECT_TRUE(log.lines().empty());
}

TEST(FetchAwemeID, ALandingAddressInAQueryParameterCounts) {
  FaultServer server;
  server.redirect("/s/x", "/discover?modal_id=99");
  server.serve("/discover", "<html></html>");
  EXPECT_EQ(FetchAwemeID(server.url("/s/x")), "99");
}

// The parameter name has to match as a whole: xmodal_id=123 contains modal_id=123 but must not
// yield 123.
TEST(FetchAwemeID, ALandingAddressWithoutAnIdentifierIsLogged) {
  FaultServer server;
  server.redirect("/s/x", "/user/home?xmodal_id=123");
  server.serve("/user/home", "<html>welcome</html>");
  LogLines log;
  const std::string link = server.url("/s/x");
  EXPECT_EQ(FetchAwemeID(link), "");
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"溯源失败：落地页无法提取作品 id url=" + link +
                                      " 落地=" + server.url("/user/home?xmodal_id=123")}));
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST(FetchAwemeID, TransportFailuresAreLogged) {
  FaultServer server;
  server.redirect("/loop", "/loop");
  std::string closed;
  {
    // The inner server is destroyed at the end of this block, which leaves an address whose port
    // no longer listens.
    FaultServer gone;
    closed = gone.url("/s/x");
  }
  for (const std::string& link : {server.url("/loop"), closed}) {
    LogLines log;
    EXPECT_EQ(FetchAwemeID(link), "") << link;
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u) << link;
    const std::string prefix = "溯源失败：短链请求异常 url=" + link + " 错误=";
    // rfind with position 0 tests for a prefix. The size check after it makes sure that some error
    // text follows the prefix.
    EXPECT_EQ(lines[0].rfind(prefix, 0), 0u) << lines[0];
    EXPECT_GT(lines[0].size(), prefix.size()) << lines[0];
  }
  // Eleven requests: the first and ten redirects, then it gives up.
  EXPECT_EQ(server.requestsFor("/loop").size(), 11u);
}

// Whether a text fails while the request is built or while it is sent is left open, so either
// message passes. What is fixed is the empty result and exactly one log line that repeats the
// text.
TEST(FetchAwemeID, TextThatIsNoAddressGivesEmptyAndALogLine) {
  for (const std::string text :
       {"hello world", "打开抖音看看", "https://", "ftp://example.com/file", "::::"}) {
    LogLines log;
    EXPECT_EQ(FetchAwemeID(text), "") << text;
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u) << text;
    bool buildFailed = lines[0].rfind("溯源失败：请求构造异常 url=" + text + " 错误=", 0) == 0;
    bool sendFailed = lines[0].rfind("溯源失败：短链请求异常 url=" + text + " 错误=", 0) == 0;
    EXPECT_TRUE(buildFailed || sendFailed) << lines[0];
  }
}

// Three failure paths get oversized input: text of over 10 MiB, a link to a closed port, and a
// link whose landing address is long as well. Each must log one line under 1000 bytes that still
// tells the reader how long the input was.
TEST(FetchAwemeID, LongInputsAreCutShortInTheLog) {
  FaultServer server;
  const std::string tail(5000, 'q');
  server.redirect("/s/" + tail, "/user/home?x=" + tail);
  server.serve("/user/home", "<html></html>");
  std::string closed;
  {
    FaultServer gone;
    closed = gone.url("/s/" + tail);
  }
  std::string pasted;
  while (pasted.size() < (10u << 20)) pasted += "复制打开抖音，看看【某某的作品】";
  struct Case {
    const char* name;
    std::string text;
    std::string start;
    size_t cuts;  // the link, and the landing address when that is logged too
  };
  const Case cases[] = {
      {"pasted text without an address", pasted, "溯源失败：请求构造异常 url=", 1},
      {"link to a closed port", closed, "溯源失败：短链请求异常 url=", 1},
      {"link landing without an identifier", server.url("/s/" + tail),
       "溯源失败：落地页无法提取作品 id url=", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogLines log;
    EXPECT_EQ(FetchAwemeID(c.text), "");
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    // At least the first 100 bytes of the input must survive the cut, so that the link can still
    // be recognised in the log.
    EXPECT_EQ(lines[0].rfind(c.start + c.text.substr(0, 100), 0), 0u) << lines[0].substr(0, 400);
    EXPECT_NE(lines[0].find("…(共 " + std::to_string(c.text.size()) + " 字节)"), std::string::npos)
        << lines[0].substr(0, 400);
    // Counts the cut markers. The landing case needs two, because the link and the landing address
    // are shortened separately, each with its own marker.
    size_t cuts = 0;
    for (size_t at = lines[0].find("…(共 "); at != std::string::npos;
         at = lines[0].find("…(共 ", at + 1))
      ++cuts;
    EXPECT_EQ(cuts, c.cuts);
    EXPECT_LT(lines[0].size(), 1000u);
  }
}

// Blank input is told apart from text that is no address: both give an empty result, but only the
// latter is logged.
TEST(FetchAwemeID, BlankLinksGiveEmptyQuietly) {
  LogLines log;
  for (const char* text : {"", "   ", "\r\n\t"}) EXPECT_EQ(FetchAwemeID(text), "");
  EXPECT_TRUE(log.lines().empty());
}

TEST(FetchAwemeID, ReadsLittleOfALargeLandingPage) {
  // The landing page is 64 MiB; only the first 64 KiB are wanted.
  const uint64_t body = 64ull << 20;
  ScriptedSocketServer landing(
      "HTTP/1.1 404 Not Found\r\nContent-Length: " + std::to_string(body) + "\r\n\r\n", body);
  FaultServer server;
  server.redirect("/s/x", landing.url("/video/31415"));
  EXPECT_EQ(FetchAwemeID(server.url("/s/x")), "31415");
  // bodyBytesSent(1) waits for the landing connection to end, so the count is final. The limit of
  // 8 MiB is far above the 64 KiB wanted because the kernel also accepts bytes into socket buffers
  // that the client never reads, yet far below the full 64 MiB.
  EXPECT_LT(landing.bodyBytesSent(1).at(0), 8ull << 20);
}

TEST(FetchAwemeID, ASlowLandingBodyDoesNotLoseTheAddress) {
  // The whole-request limit passes while the body is read; the address is
  // already known by then.
  FaultServer server;
  server.redirect("/s/x", "/video/2718");
  server.serve("/video/2718", std::string(100, 'x'));
  server.fault("/video/2718", faultWith([](Fault& f) { f.bodyDelay = testing::budget(600ms); }));
  LogLines log;
  // The body arrives after 600 ms against a limit of 200 ms, so the timeout strikes after the
  // landing headers. It must neither empty the result nor write a log line.
  EXPECT_EQ(fetchAwemeIDWithin(server.url("/s/x"), testing::budget(200ms)), "2718");
  EXPECT_TRUE(log.lines().empty());
}

// Here the headers of the second hop are late, so no final address is known when the limit passes,
// and the result is empty.
TEST(FetchAwemeID, TheWholeRequestLimitCoversTheRedirects) {
  FaultServer server;
  server.redirect("/s/x", "/slow");
  server.serve("/slow", "x");
  server.fault("/slow", faultWith([](Fault& f) { f.headerDelay = testing::budget(600ms); }));
  LogLines log;
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(fetchAwemeIDWithin(server.url("/s/x"), testing::budget(200ms)), "");
  // The slow page answers after 600 ms, so returning within 550 ms shows that the call gave up on
  // its own limit and did not wait for the headers.
  EXPECT_LT(std::chrono::steady_clock::now() - started, testing::budget(550ms));
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(log.lines()[0].find("短链请求异常"), std::string::npos);
}

}  // namespace
}  // namespace velmora::core
