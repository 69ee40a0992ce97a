// What the proxy sends on: the upstream path and the request headers. Input:
// the request path as the page sent it (still percent-encoded) on the first
// line, then header lines "Name: value".
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "core/util/text.hpp"
#include "header_lines.hpp"
#include "localserver/proxy_plan.hpp"
#include "path_views.hpp"
#include "support/fuzz/fuzz_target.hpp"

using namespace velmora::localserver;
using velmora::core::asciiLower;
using velmora::fuzzing::broken;
using velmora::fuzzing::expect;

namespace {

// A dot, a percent sign or a backslash makes a path not plain. A path that passes can therefore
// hold no dot segment and no escape, which is why checkPath may demand that it goes on byte for
// byte.
bool plainCharacters(std::string_view path) {
  for (char c : path) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '/' || c == '-' || c == '_' || c == '~';
    if (!plain) return false;
  }
  return true;
}

// Compares whole segments, so "/api/a..b" and "/api/..." pass while "/api/../b" does not. It does
// no decoding itself; the caller has to decode first.
bool hasDotSegment(std::string_view path) {
  for (std::string_view segment : velmora::fuzzing::splitOn(path, '/'))
    if (segment == "." || segment == "..") return true;
  return false;
}

void checkPath(std::string_view raw) {
  const std::optional<std::string> up = proxyUpstreamPath(raw);
  // The demand runs one way: a plain path inside the trees must be accepted unchanged, while other
  // paths may be refused or rewritten. Without it, a proxyUpstreamPath that refused everything
  // would pass, since the remaining checks are skipped on a refusal.
  if (velmora::fuzzing::insideProxiedTrees(raw) && plainCharacters(raw))
    expect(up && *up == raw, "a plain path inside the proxied trees goes on unchanged", raw);
  if (!up) return;
  expect(velmora::fuzzing::insideProxiedTrees(*up), "a forwarded path is inside /api/ or /uploads/",
         *up);
  for (const std::string& reading : velmora::fuzzing::upstreamReadings(*up)) {
    if (!velmora::fuzzing::insideProxiedTrees(reading))
      broken("a forwarded path stays inside /api/ or /uploads/ as a lenient server reads it",
             *up + " -> " + reading);
  }
  // Both treatments of a broken escape are tried, because a dot segment may show up under just one
  // of them. Backslashes become slashes after decoding, so that an encoded one splits segments
  // too: "/api/x%5c..%5cy" turns into "/api/x/../y", and its ".." is found.
  for (auto how : {velmora::fuzzing::BrokenEscape::Keep, velmora::fuzzing::BrokenEscape::Drop}) {
    std::string decoded =
        velmora::fuzzing::backslashesAsSlashes(velmora::fuzzing::lenientDecode(*up, how));
    if (hasDotSegment(decoded))
      broken("a forwarded path holds no dot segment, decoded or not", *up + " -> " + decoded);
  }
  // Resolving must be idempotent: if a second pass changed the path, the first would have left
  // something still to be resolved.
  const std::optional<std::string> again = proxyUpstreamPath(*up);
  expect(again && *again == *up, "a forwarded path resolves to itself", *up);
}

void checkHeaders(const Headers& in) {
  const Headers out = proxyRequestHeaders(in, "127.0.0.1");
  expect(out.count("Cookie") == 0, "no cookie goes to the cloud");
  expect(out.count("X-Forwarded-For") == 1 && out.find("X-Forwarded-For")->second == "127.0.0.1",
         "one X-Forwarded-For, naming the peer");
  const std::set<std::string> dropped = proxyDroppedNames(in);
  // The names are in lower case because they are looked up by the result of asciiLower.
  static const std::set<std::string> kHopByHop = {
      "connection", "keep-alive",       "transfer-encoding",   "upgrade",
      "trailer",    "proxy-connection", "proxy-authorization", "proxy-authenticate"};
  for (const auto& [name, value] : out) {
    const std::string lower = asciiLower(name);
    if (lower == "x-forwarded-for") continue;
    expect(lower != "forwarded" && lower != "x-real-ip",
           "a client's own Forwarded and X-Real-IP are dropped like its X-Forwarded-For", name);
    // TE is judged by its value, and the continue also skips the two checks below it.
    if (lower == "te") {
      expect(value == "trailers", "only \"TE: trailers\" is sent on", value);
      continue;
    }
    expect(kHopByHop.count(lower) == 0, "a hop-by-hop field is not sent on", name);
    expect(dropped.count(lower) == 0, "a field the Connection header names is not sent on", name);
  }
  // Every other field goes on, each value as often as it came.
  for (const auto& [name, value] : in) {
    const std::string lower = asciiLower(name);
    // These fields are dropped or replaced, so their counts may differ. Hop-by-hop names are not
    // listed here; they are skipped when proxyDroppedNames returns them.
    if (dropped.count(lower) || lower == "cookie" || lower == "x-forwarded-for" ||
        lower == "forwarded" || lower == "x-real-ip" || lower == "remote_addr" ||
        lower == "remote_port" || lower == "local_addr" || lower == "local_port")
      continue;
    size_t sent = 0, given = 0;
    for (auto [a, b] = out.equal_range(name); a != b; ++a) sent += a->second == value;
    for (auto [a, b] = in.equal_range(name); a != b; ++a) given += a->second == value;
    expect(sent == given, "an end-to-end field goes on as given", name + ": " + value);
  }
}

}  // namespace

std::vector<std::string> velmora::fuzzing::seeds() {
  return {
      "/api/client/version\nAuthorization: Bearer x\nCookie: velmora_window=s\n",
      "/api/a/../b/./c\nX-Forwarded-For: 10.0.0.1\nx-forwarded-for: 1.2.3.4\n",
      "/api/x\nForwarded: for=10.0.0.1\nX-Real-IP: 10.0.0.2\nx-real-ip: 10.0.0.3\n",
      "/uploads/%2e%2e/%2E/x\nConnection: keep-alive, X-Secret\nX-Secret: 1\nTE: trailers\n",
      "/api/..%2f..%2flocal\nTransfer-Encoding: chunked\nUpgrade: h2c\n",
      "/api/x%5c..%5c..%5clocal/y\nProxy-Authorization: Basic a\nKeep-Alive: 5\n",
      "/api/%%2e%2e/x\nCookie: a=b\nCookie: c=d\n",
      "/api/.%2/x\nConnection: close\n",
      "/uploads/a/b/..\nAccept: */*\nAccept: text/html\n",
      "/api/\\..\\x\nTe: gzip\n",
      "/api/%2e%2\nRemote_Addr: 1.1.1.1\n",
  };
}

void velmora::fuzzing::check(std::string_view input) {
  // Path and headers are checked independently, so a refused path does not keep the header checks
  // from running.
  const auto [path, headers] = firstLine(input);
  checkPath(path);
  checkHeaders(headerLines(headers));
}
