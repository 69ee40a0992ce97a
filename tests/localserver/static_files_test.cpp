// The pages' own files: content types, validators, conditional and range requests.
#include <gtest/gtest.h>

#include "support/local_service.hpp"

namespace velmora::localserver {
namespace {

using testing::bodyOf;
using testing::LocalService;
using testing::rawExchange;
using testing::statusOf;

// Requests the service's bundled pages over raw connections and checks status, headers and body
// for plain, conditional and range requests. Tests that need a validator fetch the file once, take
// the ETag or date from that reply and send it back, so no value depends on how the service
// computes it. No cloud base is set, because these paths are answered locally.
ServerOptions pagesOnly() {
  ServerOptions o;
  o.token = "t";
  o.dist = testing::samplePages();
  o.shellIdentifier = "desktop";
  o.windowSecret = "s";
  return o;
}

// Extra headers must each end in a line break, because the blank line that closes the request is
// added straight after them.
std::string get(const LocalService& svc, const std::string& path, const std::string& headers = "") {
  return rawExchange(svc.port(), "GET " + path + " HTTP/1.1\r\nHost: " + svc.host() +
                                     "\r\nConnection: close\r\n" + headers + "\r\n");
}

std::string headerOf(const std::string& raw, const std::string& name) {
  size_t p = raw.find("\r\n" + name + ": ");
  if (p == std::string::npos) return {};
  // Skips the match itself: two bytes of line break, the name, then the colon and space, hence the
  // 4.
  p += name.size() + 4;
  return raw.substr(p, raw.find("\r\n", p) - p);
}

TEST(StaticFiles, AssetsComeWithTheirContentTypes) {
  LocalService svc(pagesOnly());
  struct Case {
    const char* path;
    const char* type;
  };
  for (const Case& c :
       {Case{"/assets/app.js", "text/javascript; charset=utf-8"},
        Case{"/assets/app.css", "text/css; charset=utf-8"}, Case{"/icon.png", "image/png"}}) {
    std::string raw = get(svc, c.path);
    EXPECT_EQ(statusOf(raw), 200) << c.path;
    EXPECT_EQ(headerOf(raw, "Content-Type"), c.type) << c.path;
    EXPECT_FALSE(headerOf(raw, "ETag").empty());
    EXPECT_FALSE(headerOf(raw, "Last-Modified").empty());
  }
  EXPECT_EQ(bodyOf(get(svc, "/assets/app.js")), "console.log('app');\n");
}

TEST(StaticFiles, ValidatorsAnswerNotModified) {
  LocalService svc(pagesOnly());
  std::string first = get(svc, "/assets/app.js");
  // The value keeps its quotes, so it can be pasted into a request header as it is.
  std::string etag = headerOf(first, "ETag");
  std::string lastModified = headerOf(first, "Last-Modified");
  ASSERT_FALSE(etag.empty());

  EXPECT_EQ(statusOf(get(svc, "/assets/app.js", "If-None-Match: " + etag + "\r\n")), 304);
  // A list matches if any entry does, and the W/ prefix does not matter for this comparison.
  EXPECT_EQ(statusOf(get(svc, "/assets/app.js", "If-None-Match: \"other\", W/" + etag + "\r\n")),
            304);
  EXPECT_EQ(statusOf(get(svc, "/assets/app.js", "If-None-Match: \"other\"\r\n")), 200);
  // A date equal to the file's own counts as not modified; only a later change would bring the
  // body again.
  EXPECT_EQ(statusOf(get(svc, "/assets/app.js", "If-Modified-Since: " + lastModified + "\r\n")),
            304);
  EXPECT_EQ(
      statusOf(get(svc, "/assets/app.js", "If-Modified-Since: Mon, 01 Jan 2001 00:00:00 GMT\r\n")),
      200);
  // If-None-Match decides alone when both are present.
  EXPECT_EQ(
      statusOf(get(svc, "/assets/app.js",
                   "If-None-Match: \"other\"\r\nIf-Modified-Since: " + lastModified + "\r\n")),
      200);
}

TEST(StaticFiles, RangesAreCheckedAgainstTheFile) {
  LocalService svc(pagesOnly());
  const std::string js = "console.log('app');\n";  // 20 bytes
  struct Case {
    const char* range;
    int status;
    std::string body;
    const char* contentRange;
  };
  // Ends are inclusive and the last byte is 19. "-3" asks for the final three bytes, 17 to 19, and
  // an end past the file is cut back, so "10-999" becomes 10 to 19. A start of 20 is already
  // outside and gives 416 with only the size.
  const Case cases[] = {
      {"bytes=0-6", 206, js.substr(0, 7), "bytes 0-6/20"},
      {"bytes=8-", 206, js.substr(8), "bytes 8-19/20"},
      {"bytes=-3", 206, js.substr(17), "bytes 17-19/20"},
      {"bytes=10-999", 206, js.substr(10), "bytes 10-19/20"},
      {"bytes=20-", 416, "", "bytes */20"},
      {"bytes=500-600", 416, "", "bytes */20"},
  };
  for (const auto& c : cases) {
    std::string raw = get(svc, "/assets/app.js", std::string("Range: ") + c.range + "\r\n");
    EXPECT_EQ(statusOf(raw), c.status) << c.range;
    EXPECT_EQ(headerOf(raw, "Content-Range"), c.contentRange) << c.range;
    // What a 416 reply carries as its body is left open; its status and Content-Range are what
    // count.
    if (c.status != 416) {
      EXPECT_EQ(bodyOf(raw), c.body) << c.range;
    }
  }
}

TEST(StaticFiles, StaleIfRangeGetsTheWholeFile) {
  LocalService svc(pagesOnly());
  std::string etag = headerOf(get(svc, "/assets/app.js"), "ETag");
  EXPECT_EQ(statusOf(get(svc, "/assets/app.js", "Range: bytes=0-3\r\nIf-Range: " + etag + "\r\n")),
            206);
  // A validator that no longer matches makes the server ignore the range and send everything, so a
  // page cannot join pieces of two different versions.
  EXPECT_EQ(statusOf(get(svc, "/assets/app.js", "Range: bytes=0-3\r\nIf-Range: \"old\"\r\n")), 200);
}

TEST(StaticFiles, UnknownPathsAndFoldersGetTheStartPage) {
  LocalService svc(pagesOnly());
  // Covers an unknown page, a missing asset, a path climbing upwards, a folder and a doubled
  // slash; none may answer with an error or a listing.
  for (const char* path : {"/home", "/assets/missing.js", "/../etc/passwd", "/assets/", "/a//b"}) {
    std::string raw = get(svc, path);
    EXPECT_EQ(statusOf(raw), 200) << path;
    // This script name marks the start page, since the status alone would not tell it from any
    // other file.
    EXPECT_NE(raw.find("window.__velmora"), std::string::npos) << path;
  }
}

}  // namespace
}  // namespace velmora::localserver
