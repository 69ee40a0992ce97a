// The page files' conditional and ranged requests. Input: the method on the
// first line, then header lines "Name: value" (Range, If-Range,
// If-None-Match, If-Modified-Since, ...); "X-File: empty" or "X-File: undated"
// picks another page file than the 200-byte dated one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "header_lines.hpp"
#include "localserver/page_tree.hpp"
#include "localserver/static_files.hpp"
#include "support/fuzz/fuzz_target.hpp"

using namespace velmora::localserver;
using velmora::fuzzing::broken;
using velmora::fuzzing::expect;

namespace {

const PageTree& pages() {
  // Built once and kept for the whole run, so references to its files stay valid between inputs.
  // The time 1700000000 is Tue, 14 Nov 2023 22:13:20 GMT, the date used in the seeds; the undated
  // file has 0 instead.
  static const PageTree tree = [] {
    PageTree t;
    std::string bytes;
    // The repeating alphabet makes a slice taken at the wrong offset differ from the right one,
    // unless it is off by a multiple of 26. Offset 0 is 'a' and offset 199 is 'r', as 199 % 26 is
    // 17.
    for (int i = 0; i < 200; ++i) bytes += static_cast<char>('a' + i % 26);
    t.addOwned("assets/app.js", bytes, 1700000000);
    t.addOwned("assets/empty.js", "", 1700000000);
    t.addOwned("assets/undated.js", "undated-bytes", 0);
    return t;
  }();
  return tree;
}

// An absent header and an empty one both give an empty string, which callers treat as "not sent".
std::string header(const Response& res, const char* name) {
  auto it = res.headers.find(name);
  return it == res.headers.end() ? std::string() : it->second;
}

Response serve(const Request& req, const PageFile& file) {
  Response res;
  serveStaticFile(req, res, "assets/app.js", file);
  return res;
}

// "bytes a-b/N" as numbers; false when it is not that.
bool contentRange(std::string_view v, uint64_t& a, uint64_t& b, uint64_t& n) {
  char* end = nullptr;
  // The copy gives strtoull the terminating zero that a string_view does not promise.
  std::string text(v);
  if (!text.starts_with("bytes ")) return false;
  const char* p = text.c_str() + 6;
  a = std::strtoull(p, &end, 10);
  if (end == p || *end != '-') return false;
  p = end + 1;
  b = std::strtoull(p, &end, 10);
  if (end == p || *end != '/') return false;
  p = end + 1;
  n = std::strtoull(p, &end, 10);
  // Text after the last number makes the whole value invalid.
  return end != p && *end == '\0';
}

void checkReply(const Request& req, const PageFile& file, const Response& res) {
  const bool read = req.method == "GET" || req.method == "HEAD";
  const std::string detail = req.method + " " + std::to_string(res.status);
  expect(header(res, "ETag") == file.etag, "every reply names the file's ETag", detail);
  switch (res.status) {
    case 200:
      // This holds for HEAD as well, since the Response object is examined directly and not what a
      // connection would carry.
      expect(res.body == file.data, "a 200 carries the whole file", detail);
      break;
    case 206: {
      expect(read && req.hasHeader("Range"), "only a ranged read is answered 206", detail);
      uint64_t a = 0, b = 0, n = 0;
      expect(contentRange(header(res, "Content-Range"), a, b, n),
             "a 206 names its range as bytes a-b/N", header(res, "Content-Range"));
      // The end of the range is inclusive, hence b < n here and the length b - a + 1 below: bytes
      // 0-9 are ten bytes. These bounds also keep the offset given to substr inside the data.
      expect(n == file.data.size() && a <= b && b < n, "a 206 range lies inside the file",
             header(res, "Content-Range"));
      expect(res.body == file.data.substr(a, b - a + 1), "a 206 carries the bytes it names",
             header(res, "Content-Range"));
      if (req.hasHeader("If-Range")) {
        const std::string ifRange = req.header("If-Range");
        // Apart from the file's own ETag, a value that is quoted or starts with W/ is a tag that
        // does not match, so a 206 under it is wrong. Anything else may be a date, which can count
        // only for a file with a modification time; the date itself is not compared here.
        expect(ifRange == file.etag ||
                   (file.modTime > 0 && !ifRange.starts_with("\"") && !ifRange.starts_with("W/")),
               "a range is honoured only under the file's own validator", ifRange);
      }
      break;
    }
    case 304:
      expect(read && (req.hasHeader("If-None-Match") || req.hasHeader("If-Modified-Since")),
             "only a conditional read is answered 304", detail);
      expect(res.body.empty(), "a 304 has no body", detail);
      break;
    case 416:
      expect(read && req.hasHeader("Range"), "only a ranged read is answered 416", detail);
      expect(header(res, "Content-Range") == "bytes */" + std::to_string(file.data.size()),
             "a 416 names the file's size", header(res, "Content-Range"));
      break;
    default:
      broken("a page file is answered 200, 206, 304 or 416", detail);
  }
}

// Replaces all values of the field by one, or just removes the field when the value is empty. The
// request is taken by value, so calls can be nested and the caller's request stays as it was.
Request with(Request req, const std::string& name, const std::string& value) {
  req.headers.erase(name);
  if (!value.empty()) req.headers.emplace(name, value);
  return req;
}

}  // namespace

// The ranges are meant for the 200-byte file: 150- runs to its end, 500-600 starts beyond it, 5-2
// is reversed, and the last one exceeds 64 bits. The dates cover the three HTTP forms.
std::vector<std::string> velmora::fuzzing::seeds() {
  return {
      "GET\nRange: bytes=0-9\n",
      "GET\nRange: bytes=-20\nIf-Range: \"x\"\n",
      "HEAD\nRange: bytes=150-\n",
      "GET\nRange: bytes=500-600\n",
      "GET\nRange: bytes=5-2\n",
      "GET\nRange: bytes=0-1,4-5\n",
      "GET\nIf-None-Match: W/\"a\", *\n",
      "GET\nIf-None-Match: \"x\"\nIf-Modified-Since: Tue, 14 Nov 2023 22:13:20 GMT\n",
      "GET\nIf-Modified-Since: Tuesday, 14-Nov-23 22:13:20 GMT\n",
      "GET\nIf-Modified-Since: Tue Nov 14 22:13:20 2023\n",
      "GET\nRange: bytes=1-3\nIf-Range: Tue, 14 Nov 2023 22:13:20 GMT\n",
      "POST\nRange: bytes=1-3\nIf-None-Match: *\n",
      "GET\nX-File: empty\nRange: bytes=0-0\n",
      "GET\nX-File: undated\nIf-Modified-Since: Tue, 14 Nov 2023 22:13:20 GMT\nRange: bytes=-5\n",
      "GET\nRange: bytes=99999999999999999999-\n",
  };
}

void velmora::fuzzing::check(std::string_view input) {
  const auto [method, headers] = firstLine(input);
  Request req;
  req.method = std::string(method);
  req.headers = headerLines(headers);
  const std::string which = req.header("X-File");
  // A missing or unknown X-File value selects the dated file, so each input has a file to run
  // against.
  const PageFile& file = *pages().file(which == "empty"     ? "assets/empty.js"
                                       : which == "undated" ? "assets/undated.js"
                                                            : "assets/app.js");
  const Response res = serve(req, file);
  checkReply(req, file, res);
  const bool read = req.method == "GET" || req.method == "HEAD";
  if (!read) {
    expect(res.status == 200, "only reads are conditional or ranged", req.method);
    return;
  }

  // The validators of a reply, sent back, make the read conditional on them.
  const Request sameTag = with(with(req, "If-Modified-Since", ""), "If-None-Match", file.etag);
  expect(serve(sameTag, file).status == 304, "If-None-Match with the file's ETag is answered 304");
  const std::string modified = header(res, "Last-Modified");
  // Empty when the reply carried no date, in which case there is nothing to send back.
  if (!modified.empty()) {
    const Request sameDate = with(with(req, "If-None-Match", ""), "If-Modified-Since", modified);
    expect(serve(sameDate, file).status == 304,
           "If-Modified-Since with the file's Last-Modified is answered 304", modified);
  }
  // If-Range with the file's own validators changes nothing about a range.
  if (req.hasHeader("Range")) {
    // The baseline has the range and no condition at all, so the only difference between it and
    // the replies below is If-Range.
    const Request plain =
        with(with(with(req, "If-None-Match", ""), "If-Modified-Since", ""), "If-Range", "");
    const Response ranged = serve(plain, file);
    for (const std::string& validator : {file.etag, modified}) {
      // An empty value would make with() drop the field, and the comparison would then prove
      // nothing.
      if (validator.empty()) continue;
      const Response under = serve(with(plain, "If-Range", validator), file);
      // The baseline need not be a 206. A range that cannot be satisfied must fail in the same way
      // with If-Range as without it.
      if (under.status != ranged.status || under.body != ranged.body)
        broken("If-Range with the file's own validator keeps the range", validator);
    }
  }
}
