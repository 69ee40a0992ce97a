// What the cloud proxy plans to send, without any network.
#include "localserver/proxy_plan.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace velmora::localserver {
namespace {

// Exercises the proxy's decisions as plain functions over strings and header maps: which URL to
// call, which request headers go on, which reply headers the page gets, and which paths are
// refused. The cases are mostly tables of input and expected result, and each failure names its
// case. Header maps here ignore case and may hold a field several times, so the tests check counts
// as well as values. This lookup returns an empty string for a missing field, which alone cannot
// tell absent from empty.
std::string headerValue(const Headers& h, const std::string& name) {
  auto it = h.find(name);
  return it == h.end() ? std::string() : it->second;
}

TEST(ProxyPlan, TargetURLJoinsPathsWithOneSlashAndQueriesWithAmpersand) {
  struct Case {
    std::string base, path, query, want;
  };
  // The base's own path is kept as a prefix and its query goes first: base "/base?k=v" with path
  // "/api/a" and query "x=1" gives "/base/api/a?k=v&x=1". With no request query, no stray "?" or
  // "&" may be left at the end.
  const Case cases[] = {
      {"http://h:1", "/api/client/version", "x=1", "http://h:1/api/client/version?x=1"},
      {"http://h:1/", "/api/a", "", "http://h:1/api/a"},
      {"http://h:1/base/", "/api/a", "", "http://h:1/base/api/a"},
      {"http://h:1/base", "/api/a", "", "http://h:1/base/api/a"},
      {"http://h:1/base?k=v", "/api/a", "x=1", "http://h:1/base/api/a?k=v&x=1"},
      {"https://h/?k=v", "/api/a", "", "https://h/api/a?k=v"},
  };
  for (const auto& c : cases) {
    auto base = parseProxyBase(c.base);
    // The parsed base is dereferenced on the next line, so a failed parse has to end the test
    // here.
    ASSERT_TRUE(base) << c.base;
    EXPECT_EQ(proxyTargetURL(*base, c.path, c.query), c.want) << c.base;
  }
  // A string without a scheme and a scheme other than http or https are both refused at parse
  // time, before any URL is joined.
  EXPECT_FALSE(parseProxyBase("not a url"));
  EXPECT_FALSE(parseProxyBase("ftp://h/"));
}

TEST(ProxyPlan, HopByHopHeadersAndThoseConnectionNamesAreDropped) {
  // X-Secret is an ordinary name that must go only because Connection lists it. REMOTE_ADDR stands
  // for an address put among the headers, which must not travel on as if it were a field of the
  // request.
  Headers in = {{"Connection", "keep-alive, X-Secret"},
                {"X-Secret", "1"},
                {"Keep-Alive", "timeout=5"},
                {"Proxy-Authorization", "p"},
                {"Upgrade", "h2c"},
                {"Te", "trailers"},
                {"Transfer-Encoding", "chunked"},
                {"Authorization", "Bearer c"},
                {"REMOTE_ADDR", "6.6.6.6"},
                {"Accept", "application/json"},
                {"X-Multi", "first"},
                {"x-multi", "second"}};
  Headers out = proxyRequestHeaders(in, "127.0.0.1");
  for (const char* gone : {"Connection", "X-Secret", "Keep-Alive", "Proxy-Authorization", "Upgrade",
                           "Transfer-Encoding", "REMOTE_ADDR"})
    EXPECT_EQ(out.count(gone), 0u) << gone;
  // Te is the exception among the connection-level fields: its value "trailers" is still passed
  // on.
  EXPECT_EQ(headerValue(out, "Te"), "trailers");
  EXPECT_EQ(headerValue(out, "Authorization"), "Bearer c");
  EXPECT_EQ(headerValue(out, "Accept"), "application/json");
  // Repeated fields all go on, in the order the page sent them.
  auto [from, to] = out.equal_range("X-Multi");
  std::vector<std::string> multi;
  for (auto it = from; it != to; ++it) multi.push_back(it->second);
  EXPECT_EQ(multi, (std::vector<std::string>{"first", "second"}));
}

TEST(ProxyPlan, CookiesNeverGoUpstream) {
  Headers in = {{"Cookie", "velmora_window=secret"},
                {"cookie", "other=1"},
                {"COOKIE", "third=2"},
                {"Connection", "close"},
                {"Accept", "*/*"}};
  Headers out = proxyRequestHeaders(in, "127.0.0.1");
  EXPECT_EQ(out.count("Cookie"), 0u);
  // Counting the Cookie field would miss a cookie value copied under another name, so every
  // remaining value is searched too.
  for (const auto& [k, v] : out) EXPECT_EQ(v.find("secret"), std::string::npos) << k;
  EXPECT_EQ(headerValue(out, "Accept"), "*/*");
}

TEST(ProxyPlan, ForwardedForIsThePeerAloneWhateverThePageSent) {
  struct Case {
    const char* name;
    Headers in;
  };
  const Case cases[] = {
      {"none sent", {}},
      {"one sent", {{"X-Forwarded-For", "10.0.0.1"}}},
      {"list sent", {{"X-Forwarded-For", "10.0.0.1, 10.0.0.2"}}},
      {"several fields, any case",
       {{"X-Forwarded-For", "10.0.0.1"}, {"x-forwarded-for", "10.0.0.2"}}},
      {"empty value", {{"X-Forwarded-For", ""}}},
  };
  for (const auto& c : cases) {
    Headers out = proxyRequestHeaders(c.in, "192.0.2.7");
    EXPECT_EQ(out.count("X-Forwarded-For"), 1u) << c.name;
    EXPECT_EQ(headerValue(out, "X-Forwarded-For"), "192.0.2.7") << c.name;
  }
}

TEST(ProxyPlan, AddressesAClientClaimsForItselfNeverGoUpstream) {
  const char* names[] = {"Forwarded", "forwarded", "X-Real-IP", "x-real-ip", "X-Forwarded-For"};
  for (const char* name : names) {
    // The same claimed address is sent under each name in turn, so the search below also catches a
    // value that was moved from one field to another.
    Headers in = {{name, "for=10.6.6.6"}, {"Accept", "*/*"}};
    Headers out = proxyRequestHeaders(in, "127.0.0.1");
    EXPECT_EQ(out.count("Forwarded"), 0u) << name;
    EXPECT_EQ(out.count("X-Real-IP"), 0u) << name;
    for (const auto& [k, v] : out)
      EXPECT_EQ(v.find("10.6.6.6"), std::string::npos) << name << " " << k;
    EXPECT_EQ(headerValue(out, "X-Forwarded-For"), "127.0.0.1") << name;
    EXPECT_EQ(headerValue(out, "Accept"), "*/*") << name;
  }
}

TEST(ProxyPlan, CloudRepliesAreSandboxedAndOnlyJSONAndImagesShownInPlace) {
  struct Case {
    const char* name;
    Headers cloud;
    std::string disposition;  // what the page gets, "" for none
  };
  // The type decides first, compared without regard to case, surrounding spaces or parameters:
  // JSON, "+json" types and images get no disposition, anything else, including a missing type,
  // becomes a download. An existing "attachment" value is kept with its filename, while "inline"
  // is overruled. Of two dispositions a single "attachment" remains.
  const Case cases[] = {
      {"html", {{"Content-Type", "text/html; charset=utf-8"}}, "attachment"},
      {"html in capitals", {{"Content-Type", " TEXT/HTML "}}, "attachment"},
      {"no type at all", {}, "attachment"},
      {"plain text shown inline by the cloud",
       {{"Content-Type", "text/plain"}, {"Content-Disposition", "inline"}},
       "attachment"},
      {"a download keeps its name",
       {{"Content-Type", "application/pdf"},
        {"Content-Disposition", "attachment; filename=\"a.pdf\""}},
       "attachment; filename=\"a.pdf\""},
      {"two dispositions",
       {{"Content-Type", "text/html"},
        {"Content-Disposition", "attachment"},
        {"Content-Disposition", "inline"}},
       "attachment"},
      {"json", {{"Content-Type", "application/json; charset=utf-8"}}, ""},
      {"a json flavour", {{"Content-Type", "application/problem+json"}}, ""},
      {"png", {{"Content-Type", "image/png"}}, ""},
      {"svg is an image, and sandboxed", {{"Content-Type", "image/svg+xml"}}, ""},
      {"javascript", {{"Content-Type", "text/javascript"}}, "attachment"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // guardProxyReply edits the map in place, so it works on a copy and the original stays
    // available for the Content-Type comparison at the end.
    Headers h = c.cloud;
    // Conflicting values are planted first, so that adding the wanted fields beside them, instead
    // of replacing them, would show as a count of two.
    h.emplace("Content-Security-Policy", "script-src *");
    h.emplace("X-Content-Type-Options", "sniff-away");
    guardProxyReply(h);
    ASSERT_EQ(h.count("Content-Security-Policy"), 1u);
    EXPECT_EQ(headerValue(h, "Content-Security-Policy"), "sandbox; default-src 'none'");
    ASSERT_EQ(h.count("X-Content-Type-Options"), 1u);
    EXPECT_EQ(headerValue(h, "X-Content-Type-Options"), "nosniff");
    // An empty expected disposition means the field must be absent, which only the count can
    // prove; the value lookup would also accept a field that is present but empty.
    EXPECT_EQ(h.count("Content-Disposition"), c.disposition.empty() ? 0u : 1u);
    EXPECT_EQ(headerValue(h, "Content-Disposition"), c.disposition);
    // The type is neither invented nor removed: a reply that came without one still has none.
    EXPECT_EQ(h.count("Content-Type"), c.cloud.count("Content-Type"));
  }
}

TEST(ProxyPlan, UpstreamPathRefusesWhatWouldLeaveTheProxiedTrees) {
  // Each entry is judged by where it ends up after resolving. In "/api/a/../../x" the first ".."
  // removes "a" and the second removes "api", leaving "/x", outside both trees. Climbing above the
  // root is refused at once, so "/api/../../api/x" fails although its end looks acceptable.
  const char* const refused[] = {
      // dot segments, plain and encoded, climbing out of /api/ or /uploads/
      "/api/../x",
      "/api/%2e%2e/x",
      "/api/%2E%2E/x",
      "/api/.%2e/x",
      "/api/%2e./x",
      "/api/a/../../x",
      "/api/./../x",
      "/api/..",
      "/uploads/../api",
      // encoded slashes and backslashes separate segments too
      "/uploads/..%2fx",
      "/uploads/..%2Fx",
      "/api/..\\x",
      "/api/..%5cx",
      "/api/..%5Cx",
      "/api/a/..%2f..%2fx",
      // above the root, even when the rest would come back inside
      "/api/../../api/x",
      "/uploads/../../uploads/x",
      // broken escapes where a lenient decoder could still see dots
      "/api/%2e%2/x",
      "/api/.%/x",
      "/api/..%/x",
      "/api/%.%2e/x",
      "/api/.%2",
      // never inside the proxied trees at all
      "",
      "api/x",
      "/local/x",
      "/api",
      "/api%2fx",
      "/API/x",
  };
  for (const char* path : refused) EXPECT_EQ(proxyUpstreamPath(path), std::nullopt) << path;
}

TEST(ProxyPlan, UpstreamPathResolvesDotSegmentsAndKeepsEveryOtherByte) {
  struct Case {
    const char* in;
    const char* want;
  };
  // Only dot segments, and the segments they cancel, disappear; escapes elsewhere are not
  // rewritten. "/api/a%2F%2e%2e/c" splits at the encoded slash into "a" and "..", which cancel to
  // give "/api/c". An empty segment counts as one, so "/api/a//../b" becomes "/api/a/b". Decoding
  // happens once: "%252e" stands for the text "%2e", not for a dot.
  const Case cases[] = {
      {"/api/client/trace", "/api/client/trace"},
      {"/api/a%20b/c", "/api/a%20b/c"},
      {"/uploads/qr.png", "/uploads/qr.png"},
      {"/api/", "/api/"},
      {"/api//x", "/api//x"},
      {"/api/a/../b", "/api/b"},
      {"/api/./a", "/api/a"},
      {"/api/a/%2E/b", "/api/a/b"},
      {"/api/a/..", "/api/"},
      {"/api/a/.", "/api/a/"},
      {"/api/a/%2e%2E", "/api/"},
      {"/api/../uploads/x", "/uploads/x"},
      {"/api/a//../b", "/api/a/b"},
      {"/api/a%2fb/../c", "/api/a/c"},
      {"/api/a%2F%2e%2e/c", "/api/c"},
      {"/api/a\\b/..\\c", "/api/a\\c"},
      // look like dots but are not dot segments
      {"/api/...", "/api/..."},
      {"/api/.well-known/x", "/api/.well-known/x"},
      {"/api/..a/b.", "/api/..a/b."},
      {"/api/%252e%252e/x", "/api/%252e%252e/x"},
      // broken escapes away from dots are the page's business
      {"/api/100%/x", "/api/100%/x"},
      {"/api/%zz", "/api/%zz"},
      {"/api/v1.2%", "/api/v1.2%"},
  };
  // The optional is compared directly with the text, so a path refused by mistake fails its own
  // case and the loop goes on.
  for (const auto& c : cases) EXPECT_EQ(proxyUpstreamPath(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace velmora::localserver
