/*
 * Answers a request for one page file with the whole body, a slice of it, or a reply without the
 * file. serveStaticFile sets the validator headers first, then tests the request's conditions,
 * then its Range, and each stage may end the reply. The parsers it calls report input they cannot
 * read as no match, no date or no range, so such a header leads to no error reply. Nothing is
 * remembered between requests.
 */
#include "localserver/static_files.hpp"

#include <fmt/format.h>

#include <ctime>
#include <optional>
#include <utility>

#include "core/util/text.hpp"

namespace velmora::localserver {

namespace {

struct Extension {
  std::string_view ext;
  std::string_view type;
};

// Entries are lower case and keep their dot, because contentTypeFor lowers the path's suffix
// before comparing.
constexpr Extension kTypes[] = {
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".ico", "image/vnd.microsoft.icon"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".webp", "image/webp"},
    {".gif", "image/gif"},
    {".json", "application/json"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".ttf", "font/ttf"},
    {".txt", "text/plain; charset=utf-8"},
    {".map", "application/json"},
    {".wasm", "application/wasm"},
};

// strftime takes the day and month names from the time locale, so the text is a valid HTTP date
// only while that locale has the English names.
std::string httpDate(std::time_t t) {
  std::tm g{};
  gmtime_r(&t, &g);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &g);
  return buf;
}

std::optional<std::time_t> parseHttpDate(const std::string& s) {
  for (const char* format :
       {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT", "%a %b %d %H:%M:%S %Y"}) {
    std::tm tm{};
    const char* end = strptime(s.c_str(), format, &tm);
    // strptime stops at the first character it cannot use, so the end check rejects trailing text.
    // timegm reads the fields as UTC, where mktime would apply the local zone.
    if (end && *end == '\0') return timegm(&tm);
  }
  return std::nullopt;
}

std::string_view opaque(std::string_view tag) {
  if (tag.substr(0, 2) == "W/") tag.remove_prefix(2);
  return tag;
}

// If-None-Match: any listed tag matching (weak comparison), or "*".
bool noneMatchHits(std::string_view header, const std::string& etag) {
  size_t pos = 0;
  // A trailing comma leaves pos equal to the size; that last, empty item is skipped by the
  // emptiness test.
  while (pos <= header.size()) {
    size_t comma = header.find(',', pos);
    std::string_view item = core::trimSpace(
        header.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos));
    if (item == "*" || (!item.empty() && opaque(item) == opaque(etag))) return true;
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  return false;
}

// None means the header is ignored and the whole file goes out; Unsatisfiable is a readable range
// that selects no byte, answered with 416.
enum class RangeOutcome { None, Satisfiable, Unsatisfiable };

// One "bytes=" range; several ranges are answered with the whole file.
RangeOutcome parseSingleRange(std::string_view header, size_t size, size_t& start, size_t& end) {
  if (header.substr(0, 6) != "bytes=") return RangeOutcome::None;
  std::string_view spec = core::trimSpace(header.substr(6));
  if (spec.find(',') != std::string_view::npos) return RangeOutcome::None;
  size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return RangeOutcome::None;
  std::string_view a = core::trimSpace(spec.substr(0, dash)),
                   b = core::trimSpace(spec.substr(dash + 1));
  auto number = [](std::string_view s, size_t& out) {
    // At most 18 digits keep the value below 10^18, so it cannot overflow a 64-bit size_t.
    if (s.empty() || s.size() > 18) return false;
    out = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return false;
      out = out * 10 + static_cast<size_t>(c - '0');
    }
    return true;
  };
  if (a.empty()) {  // suffix range: the last n bytes
    size_t n = 0;
    if (!number(b, n)) return RangeOutcome::None;
    if (n == 0 || size == 0) return RangeOutcome::Unsatisfiable;
    // With 1000 bytes, "bytes=-200" gives 800 to 999; a suffix longer than the file starts at 0.
    start = n >= size ? 0 : size - n;
    end = size - 1;
    return RangeOutcome::Satisfiable;
  }
  size_t first = 0;
  if (!number(a, first)) return RangeOutcome::None;
  size_t last = size == 0 ? 0 : size - 1;
  if (!b.empty()) {
    // Order is checked before clamping: with 1000 bytes, 1200-1300 passes here and ends as
    // Unsatisfiable, while clamping first would make it look reversed and give None. 900-5000
    // becomes 900-999.
    if (!number(b, last) || last < first) return RangeOutcome::None;
    if (size > 0 && last >= size) last = size - 1;
  }
  if (first >= size) return RangeOutcome::Unsatisfiable;
  start = first;
  end = last;
  return RangeOutcome::Satisfiable;
}

}  // namespace

std::string_view contentTypeFor(std::string_view path) {
  size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  // A dot in a folder name is harmless: "a.b/file" yields ".b/file", which matches no entry and
  // gets the default type.
  std::string ext = core::asciiLower(path.substr(dot));
  for (const auto& e : kTypes)
    if (e.ext == ext) return e.type;
  return "application/octet-stream";
}

void serveStaticFile(const Request& req, Response& res, std::string_view path,
                     const PageFile& file) {
  const bool readMethod = req.method == "GET" || req.method == "HEAD";
  // Set before any early return, so 304 and 416 replies carry them too.
  res.setHeader("Accept-Ranges", "bytes");
  res.setHeader("ETag", file.etag);
  if (file.modTime > 0) res.setHeader("Last-Modified", httpDate(file.modTime));

  // The mere presence of If-None-Match switches off the date test, even when no tag matches.
  if (req.hasHeader("If-None-Match")) {
    if (readMethod && noneMatchHits(req.header("If-None-Match"), file.etag)) {
      res.status = 304;
      return;
    }
  } else if (readMethod && file.modTime > 0 && req.hasHeader("If-Modified-Since")) {
    auto since = parseHttpDate(req.header("If-Modified-Since"));
    if (since && file.modTime <= *since) {
      res.status = 304;
      return;
    }
  }

  const std::string contentType(contentTypeFor(path));
  std::string range = req.header("Range");
  // A slice is useful only if the client's earlier part came from this same content; otherwise the
  // range is dropped and the whole file is sent.
  if (readMethod && !range.empty() && req.hasHeader("If-Range")) {
    std::string ifRange = req.header("If-Range");
    bool fresh = false;
    if (!ifRange.empty() && (ifRange.front() == '"' || ifRange.rfind("W/", 0) == 0)) {
      fresh = ifRange == file.etag;  // strong comparison
    } else if (auto d = parseHttpDate(ifRange)) {
      fresh = file.modTime > 0 && *d == file.modTime;
    }
    if (!fresh) range.clear();
  }
  size_t start = 0, end = 0;
  RangeOutcome outcome = readMethod && !range.empty()
                             ? parseSingleRange(range, file.data.size(), start, end)
                             : RangeOutcome::None;
  if (outcome == RangeOutcome::Unsatisfiable) {
    res.status = 416;
    res.setHeader("Content-Range", fmt::format("bytes */{}", file.data.size()));
    res.setContent("invalid range: failed to overlap\n", "text/plain; charset=utf-8");
    return;
  }
  if (outcome == RangeOutcome::Satisfiable) {
    res.status = 206;
    res.setHeader("Content-Range", fmt::format("bytes {}-{}/{}", start, end, file.data.size()));
    // Both ends are inclusive, hence the added one: 0-99 is 100 bytes.
    res.setContent(std::string(file.data.substr(start, end - start + 1)), contentType);
    return;
  }
  res.status = 200;
  res.setContent(std::string(file.data), contentType);
}

}  // namespace velmora::localserver
