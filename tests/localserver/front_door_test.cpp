// The route table in front of everything: Host check, token check, method
// dispatch and the start page.
#include <gtest/gtest.h>

#include <chrono>

#include "localserver/token.hpp"
#include "support/local_service.hpp"
#include "support/time_scale.hpp"

namespace velmora::localserver {
namespace {

using testing::bodyOf;
using testing::LocalService;
using testing::rawExchange;
using testing::statusOf;

// Sends hand-written HTTP requests to a running service and compares status, headers and body,
// often byte for byte, since the pages' scripts depend on the exact form. Most tests start a
// service from defaultOptions, build the text with request and auth, and take the reply apart with
// statusOf and bodyOf. Where the Host or length header is itself the subject, the test writes the
// request out by hand, because request would add a correct one. The script placement, quoting and
// token tests call the functions directly, without a connection.
const std::string kToken(64, 'a');
const std::string kSecret = "window-secret-123";
constexpr const char* kUnauthorizedBody = "{\"error\":\"未授权\",\"ok\":false}";

ServerOptions defaultOptions() {
  ServerOptions o;
  o.token = kToken;
  o.dist = testing::samplePages();
  o.shellIdentifier = "desktop";
  o.windowSecret = kSecret;
  return o;
}

// Each line in extraHeaders must bring its own line break, because the blank line that ends the
// head is appended straight after it.
std::string request(const LocalService& svc, const std::string& method, const std::string& path,
                    const std::string& extraHeaders = "", const std::string& body = "") {
  std::string r = method + " " + path + " HTTP/1.1\r\nHost: " + svc.host() +
                  "\r\nConnection: close\r\n" + extraHeaders;
  // A POST states its length even when the body is empty, as "Content-Length: 0"; a GET without a
  // body sends none.
  if (!body.empty() || method == "POST")
    r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  r += "\r\n" + body;
  return rawExchange(svc.port(), r);
}

std::string auth() {
  return "Authorization: Bearer " + kToken + "\r\n";
}

TEST(FrontDoor, ProtectedRoutesRefuseAnythingButTheExactBearerHeader) {
  LocalService svc(defaultOptions());
  const std::string cases[] = {
      "",                                          // no header
      "Authorization: bearer " + kToken + "\r\n",  // lower-case scheme
      // A trailing blank is not part of a header value on the wire (the HTTP
      // parser drops it), so the blank is followed by more text here.
      "Authorization: Bearer " + kToken + " x\r\n",          // blank after the token
      "Authorization: Bearer  " + kToken + "\r\n",           // two blanks before it
      "Authorization: Bearer " + kToken.substr(1) + "\r\n",  // shorter
      "Authorization: " + kToken + "\r\n",                   // no scheme
  };
  for (const auto& header : cases) {
    // Six headers against two routes make twelve requests. Each route gets the method it accepts,
    // so a 401 cannot be mistaken for a method error.
    for (const auto& [method, path] :
         {std::pair{"GET", "/local/events"}, std::pair{"POST", "/local/Download"}}) {
      std::string raw = request(svc, method, path, header);
      EXPECT_EQ(statusOf(raw), 401) << method << " " << path << " [" << header << "]";
      EXPECT_EQ(bodyOf(raw), kUnauthorizedBody);
      EXPECT_NE(raw.find("Content-Type: application/json; charset=utf-8"), std::string::npos);
    }
  }
}

TEST(FrontDoor, MethodDispatchErrors) {
  LocalService svc(defaultOptions());
  struct Case {
    std::string method, path, body;
    int status;
    std::string want;
  };
  // The name is everything after "/local/", compared with case: a trailing slash belongs to it,
  // and nothing at all is an unknown method with an empty name. A GET on an existing method is
  // 405.
  const Case cases[] = {
      {"GET", "/local/GetAppVersion", "", 405, "{\"error\":\"仅支持 POST\",\"ok\":false}"},
      {"POST", "/local/getappversion", "", 404,
       "{\"error\":\"未知方法: getappversion\",\"ok\":false}"},
      {"POST", "/local/GetAppVersion/", "", 404,
       "{\"error\":\"未知方法: GetAppVersion/\",\"ok\":false}"},
      {"POST", "/local/", "", 404, "{\"error\":\"未知方法: \",\"ok\":false}"},
  };
  for (const auto& c : cases) {
    // The valid token takes the request past the 401 check, so the errors seen here come from the
    // dispatch.
    std::string raw = request(svc, c.method, c.path, auth(), c.body);
    EXPECT_EQ(statusOf(raw), c.status) << c.path;
    EXPECT_EQ(bodyOf(raw), c.want) << c.path;
  }
}

TEST(FrontDoor, EnvelopesHaveTheirMemberOrderAndNoTrailingLineBreak) {
  LocalService svc(defaultOptions());
  std::string ok = request(svc, "POST", "/local/GetAppVersion", auth());
  EXPECT_EQ(statusOf(ok), 200);
  // Here ok comes first, whereas the refusals sent with 401, 404 and 405 put error first.
  EXPECT_EQ(bodyOf(ok), "{\"ok\":true,\"data\":\"0.0\"}");

  std::string bad = request(svc, "POST", "/local/OpenFileLocation", auth(), "[1,2]");
  // A method that was reached but failed still answers 200; the failure is told only by ok being
  // false in the body.
  EXPECT_EQ(statusOf(bad), 200);
  EXPECT_EQ(bodyOf(bad).rfind("{\"ok\":false,\"error\":\"", 0), 0u) << bodyOf(bad);
  EXPECT_NE(bodyOf(bad).back(), '\n');

  // A body of blanks alone is no parse error: the method runs and reports an empty path.
  std::string empty = request(svc, "POST", "/local/OpenFileLocation", auth(), "  ");
  EXPECT_EQ(bodyOf(empty), "{\"ok\":false,\"error\":\"文件路径为空\"}");
}

TEST(FrontDoor, APostWithoutContentLengthIsAnsweredAtOnce) {
  LocalService svc(defaultOptions());
  auto start = std::chrono::steady_clock::now();
  // Written out by hand because request adds a Content-Length to every POST.
  std::string raw =
      rawExchange(svc.port(), "POST /local/GetAppVersion HTTP/1.1\r\nHost: " + svc.host() +
                                  "\r\nConnection: close\r\n" + auth() + "\r\n");
  EXPECT_EQ(statusOf(raw), 200);
  EXPECT_NE(raw.find("{\"ok\":true,\"data\":"), std::string::npos);
  // The limit catches a service that would wait for a body the client never announced.
  EXPECT_LT(std::chrono::steady_clock::now() - start,
            testing::tightBudget(std::chrono::seconds(3)));
}

TEST(FrontDoor, HostHeaderMustNameThisService) {
  LocalService svc(defaultOptions());
  const std::string port = std::to_string(svc.port());
  // hostLine goes in as it stands, with its line break, so an empty string sends a request with no
  // Host header at all.
  auto get = [&](const std::string& hostLine) {
    return rawExchange(svc.port(),
                       "GET /index.html HTTP/1.1\r\n" + hostLine + "Connection: close\r\n\r\n");
  };
  EXPECT_EQ(statusOf(get("Host: evil.example:" + port + "\r\n")), 403);
  EXPECT_EQ(statusOf(get("")), 403);
  EXPECT_EQ(statusOf(get("Host: \r\n")), 403);
  // The right address with a wrong port is refused too: both parts must match.
  EXPECT_EQ(statusOf(get("Host: 127.0.0.1:1\r\n")), 403);
  EXPECT_EQ(statusOf(get("Host: localhost:" + port + "\r\n")), 200);
  // The host name is compared without regard to case.
  EXPECT_EQ(statusOf(get("Host: LOCALHOST:" + port + "\r\n")), 200);
  EXPECT_EQ(statusOf(get("Host: 127.0.0.1:" + port + "\r\n")), 200);
  // The check runs before the token check and before the proxy.
  EXPECT_EQ(statusOf(get("Host: evil.example\r\n")), 403);
}

TEST(FrontDoor, TwoHostHeadersAreAMalformedRequest) {
  LocalService svc(defaultOptions());
  const std::string good = "Host: " + svc.host() + "\r\n";
  const std::string evil = "Host: evil.example\r\n";
  // Two identical good headers are refused as well; it is the number that counts, not whether the
  // values agree.
  const std::string pairs[] = {good + good, good + evil, evil + good};
  for (const auto& hosts : pairs) {
    // A page, a proxied path and a local method all give the same 400, so the refusal does not
    // depend on the route. The token is valid, which rules out a 401.
    for (const char* path : {"/", "/api/client/version", "/local/GetAppVersion"}) {
      std::string raw =
          rawExchange(svc.port(), std::string("POST ") + path + " HTTP/1.1\r\n" + hosts + auth() +
                                      "Content-Length: 0\r\nConnection: close\r\n\r\n");
      EXPECT_EQ(statusOf(raw), 400) << path << " [" << hosts << "]";
      EXPECT_EQ(bodyOf(raw), "{\"error\":\"请求格式错误\",\"ok\":false}");
    }
  }
}

TEST(FrontDoor, StartPageCarriesTheTokenOnlyForTheWindow) {
  LocalService svc(defaultOptions());
  // The secret comes second, after an unrelated cookie, so the header has to be split into its
  // pairs to find it.
  const std::string cookie =
      std::string("Cookie: a=b; ") + kWindowSecretCookie + "=" + kSecret + "\r\n";
  const std::string withToken =
      "<script>window.__velmora={token:\"" + kToken + "\",shell:\"desktop\"}</script>";
  const std::string withoutToken =
      "<script>window.__velmora={token:\"\",shell:\"desktop\"}</script>";
  // Paths such as /home and /batch?x=1 get the start page too, so the token rule has to hold on
  // each of them.
  for (const char* path : {"/", "/index.html", "/home", "/batch?x=1", "/assets"}) {
    std::string mine = request(svc, "GET", path, cookie);
    EXPECT_EQ(statusOf(mine), 200) << path;
    EXPECT_NE(mine.find(withToken), std::string::npos) << path;
    EXPECT_NE(mine.find("Cache-Control: no-store"), std::string::npos) << path;
    EXPECT_NE(mine.find("Content-Type: text/html; charset=utf-8"), std::string::npos) << path;

    std::string other = request(svc, "GET", path);
    // The whole reply is searched, headers included, not just the script.
    EXPECT_EQ(other.find(kToken), std::string::npos) << path;
    // Without the cookie the page is still served with its script, only with an empty token.
    EXPECT_NE(other.find(withoutToken), std::string::npos) << path;

    std::string wrong =
        request(svc, "GET", path, std::string("Cookie: ") + kWindowSecretCookie + "=nope\r\n");
    EXPECT_EQ(wrong.find(kToken), std::string::npos) << path;
  }
}

TEST(FrontDoor, ScriptGoesBeforeTheFirstHeadCloseOrInFront) {
  struct Case {
    std::string page, want;
  };
  // The token "t<&" appears escaped, so no character in it can end the script element early.
  const std::string script =
      "<script>window.__velmora={token:\"t\\u003c\\u0026\",shell:\"desktop\"}</script>";
  // In the first case only the first </head> gets the script. A page without one, or with it in
  // capitals, gets the script in front of everything, because the search respects case.
  const Case cases[] = {
      {"<html><head></head><body></head></body>",
       "<html><head>" + script + "</head><body></head></body>"},
      {"<html><body>x</body></html>", script + "<html><body>x</body></html>"},
      {"<HEAD></HEAD>", script + "<HEAD></HEAD>"},
  };
  for (const auto& c : cases) {
    ServerOptions o = defaultOptions();
    o.token = "t<&";
    o.dist = testing::samplePages(c.page);
    // The page is already built when New returns, so no connection is needed to look at it.
    auto server = Server::New(std::move(o));
    ASSERT_TRUE(server->indexHTML().has_value());
    EXPECT_EQ(*server->indexHTML(), c.want);
  }
}

TEST(FrontDoor, WithoutShellIdentifierThePageIsServedAsStored) {
  ServerOptions o = defaultOptions();
  // An empty identifier turns the script off altogether, not merely its token.
  o.shellIdentifier = "";
  LocalService svc(std::move(o));
  std::string raw = request(svc, "GET", "/");
  EXPECT_EQ(statusOf(raw), 200);
  EXPECT_EQ(raw.find("__velmora"), std::string::npos);
}

TEST(JsonQuote, EscapesForScripts) {
  EXPECT_EQ(jsonQuote("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(jsonQuote("<>&"), "\"\\u003c\\u003e\\u0026\"");
  EXPECT_EQ(jsonQuote("\n\r\t\x01"), "\"\\n\\r\\t\\u0001\"");
  // U+2028 and U+2029 are legal in JSON strings, but older JavaScript treats them as line ends
  // inside a string literal.
  EXPECT_EQ(jsonQuote("\u2028\u2029"), "\"\\u2028\\u2029\"");
  EXPECT_EQ(jsonQuote("中文"), "\"中文\"");
  // A lone 0xFF is not valid UTF-8 and becomes U+FFFD. The literal is split because "\xffb" would
  // be read as one longer hex escape.
  EXPECT_EQ(jsonQuote(std::string("a\xff"
                                  "b")),
            "\"a\\ufffdb\"");
}

TEST(Token, GeneratedTokensAreDistinctLowerHex) {
  auto a = genToken(), b = genToken();
  // Both must hold a value before they are dereferenced below.
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  for (const auto& t : {*a, *b}) {
    EXPECT_EQ(t.size(), 64u);
    EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
}

TEST(Token, EnvironmentValueIsTakenByteForByte) {
  // Blanks at both ends must survive, so the value is not trimmed.
  setenv("VELMORA_LOCAL_TOKEN", "  spaced token ", 1);
  EXPECT_EQ(ResolveToken().value(), "  spaced token ");
  // A variable that is set but empty counts as not given, and a token of 64 characters is
  // generated instead.
  setenv("VELMORA_LOCAL_TOKEN", "", 1);
  auto generated = ResolveToken();
  ASSERT_TRUE(generated);
  EXPECT_EQ(generated->size(), 64u);
  // The environment belongs to the whole process, so the variable is removed for tests that run
  // later.
  unsetenv("VELMORA_LOCAL_TOKEN");
}

}  // namespace
}  // namespace velmora::localserver
