#include "localserver/proxy_plan.hpp"

#include <algorithm>
#include <vector>

#include "core/util/text.hpp"

namespace velmora::localserver {

namespace {

const std::set<std::string> kHopByHop = {"connection",
                                         "proxy-connection",
                                         "keep-alive",
                                         "proxy-authenticate",
                                         "proxy-authorization",
                                         "te",
                                         "trailer",
                                         "transfer-encoding",
                                         "upgrade"};

// Names the server library puts among the request headers itself.
const std::set<std::string> kServerPseudoHeaders = {"remote_addr", "remote_port", "local_addr",
                                                    "local_port"};

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The length of the segment separator at i, 0 when there is none there.
size_t separatorAt(std::string_view path, size_t i) {
  if (path[i] == '/' || path[i] == '\\') return 1;
  if (path[i] == '%' && i + 2 < path.size()) {
    char hi = path[i + 1], lo = path[i + 2];
    if ((hi == '2' && (lo == 'f' || lo == 'F')) || (hi == '5' && (lo == 'c' || lo == 'C')))
      return 3;
  }
  return 0;
}

enum class DotSegment { kNone, kCurrent, kParent, kMalformed };

DotSegment classifySegment(std::string_view segment) {
  if (auto decoded = percentDecode(segment)) {
    if (*decoded == ".") return DotSegment::kCurrent;
    if (*decoded == "..") return DotSegment::kParent;
    return DotSegment::kNone;
  }
  // A lenient decoder keeps a broken escape as it stands or drops it, so a
  // segment of dots and broken escapes may still arrive upstream as "..".
  bool dots = false;
  for (size_t i = 0; i < segment.size();) {
    if (segment[i] == '.') {
      dots = true;
      ++i;
    } else if (segment[i] != '%') {
      return DotSegment::kNone;
    } else if (i + 2 < segment.size() && isHex(segment[i + 1]) && isHex(segment[i + 2])) {
      if (*percentDecode(segment.substr(i, 3)) != ".") return DotSegment::kNone;
      dots = true;
      i += 3;
    } else {
      ++i;
      if (i < segment.size() && isHex(segment[i])) ++i;
    }
  }
  return dots ? DotSegment::kMalformed : DotSegment::kNone;
}

}  // namespace

std::optional<std::string> proxyUpstreamPath(std::string_view rawPath) {
  if (!rawPath.starts_with('/')) return std::nullopt;
  // Each segment with the separator before it, both as sent.
  struct Piece {
    std::string_view separator, segment;
  };
  std::vector<Piece> kept;
  for (size_t at = 0; at < rawPath.size();) {
    size_t begin = at + separatorAt(rawPath, at), end = begin;
    while (end < rawPath.size() && separatorAt(rawPath, end) == 0) ++end;
    Piece piece{rawPath.substr(at, begin - at), rawPath.substr(begin, end - begin)};
    const bool last = end == rawPath.size();
    switch (classifySegment(piece.segment)) {
      case DotSegment::kMalformed:
        return std::nullopt;
      case DotSegment::kNone:
        kept.push_back(piece);
        break;
      case DotSegment::kParent:
        // Clamping at the root, as a browser would, would still send the
        // page somewhere it did not ask to go.
        if (kept.empty()) return std::nullopt;
        kept.pop_back();
        [[fallthrough]];
      case DotSegment::kCurrent:
        // A trailing dot segment still names a directory: "/a/." is "/a/".
        if (last) kept.push_back({piece.separator, {}});
        break;
    }
    at = end;
  }
  std::string path;
  for (const auto& piece : kept) {
    path += piece.separator;
    path += piece.segment;
  }
  if (!path.starts_with("/api/") && !path.starts_with("/uploads/")) return std::nullopt;
  return path;
}

// Hop-by-hop names plus every name listed in Connection headers.
std::set<std::string> proxyDroppedNames(const Headers& headers) {
  std::set<std::string> names = kHopByHop;
  for (const auto& [k, v] : headers) {
    if (core::asciiLower(k) != "connection") continue;
    size_t pos = 0;
    while (pos <= v.size()) {
      size_t comma = v.find(',', pos);
      std::string item = core::asciiLower(core::trimSpace(std::string_view(v).substr(
          pos, comma == std::string::npos ? std::string::npos : comma - pos)));
      if (!item.empty()) names.insert(item);
      if (comma == std::string::npos) break;
      pos = comma + 1;
    }
  }
  return names;
}

std::optional<ProxyTarget> parseProxyBase(const std::string& base) {
  size_t sep = base.find("://");
  if (sep == std::string::npos) return std::nullopt;
  ProxyTarget t;
  t.scheme = core::asciiLower(base.substr(0, sep));
  if (t.scheme != "http" && t.scheme != "https") return std::nullopt;
  std::string rest = base.substr(sep + 3);
  size_t fragment = rest.find('#');
  if (fragment != std::string::npos) rest.resize(fragment);
  size_t q = rest.find('?');
  if (q != std::string::npos) {
    t.query = rest.substr(q + 1);
    rest.resize(q);
  }
  size_t slash = rest.find('/');
  t.authority = rest.substr(0, slash);
  if (slash != std::string::npos) t.path = rest.substr(slash);
  if (t.authority.empty()) return std::nullopt;
  return t;
}

std::string proxyTargetURL(const ProxyTarget& base, const std::string& path,
                           const std::string& query) {
  std::string joined;
  if (base.path.empty()) {
    joined = path;
  } else {
    bool aSlash = !base.path.empty() && base.path.back() == '/';
    bool bSlash = !path.empty() && path.front() == '/';
    if (aSlash && bSlash)
      joined = base.path + path.substr(1);
    else if (!aSlash && !bSlash)
      joined = base.path + "/" + path;
    else
      joined = base.path + path;
  }
  std::string q;
  if (base.query.empty() || query.empty())
    q = base.query + query;
  else
    q = base.query + "&" + query;
  std::string url = base.scheme + "://" + base.authority + joined;
  if (!q.empty()) url += "?" + q;
  return url;
}

Headers proxyRequestHeaders(const Headers& in, const std::string& clientAddr) {
  std::set<std::string> dropped = proxyDroppedNames(in);
  Headers out;
  bool teTrailers = false;
  for (const auto& [k, v] : in) {
    std::string name = core::asciiLower(k);
    if (kServerPseudoHeaders.count(name)) continue;
    if (name == "te" && core::asciiLower(core::trimSpace(v)) == "trailers") teTrailers = true;
    if (dropped.count(name)) continue;
    // The pages' cookie holds this run's window secret, which must never
    // leave the machine.
    if (name == "cookie") continue;
    // Only the peer is known to be true: a page could name any address.
    if (name == "x-forwarded-for" || name == "forwarded" || name == "x-real-ip") continue;
    out.emplace(k, v);
  }
  if (teTrailers) out.emplace("Te", "trailers");
  out.emplace("X-Forwarded-For", clientAddr);
  return out;
}

namespace {

// The media type alone, lower case: "text/html; charset=utf-8" → "text/html".
std::string mediaType(const Headers& headers) {
  auto it = headers.find("Content-Type");
  if (it == headers.end()) return {};
  std::string_view v = it->second;
  return core::asciiLower(core::trimSpace(v.substr(0, v.find(';'))));
}

bool viewableInPlace(std::string_view type) {
  return type == "application/json" || type.ends_with("+json") || type.starts_with("image/");
}

}  // namespace

void guardProxyReply(Headers& reply) {
  const bool inPlace = viewableInPlace(mediaType(reply));
  reply.erase("Content-Security-Policy");
  reply.erase("X-Content-Type-Options");
  reply.emplace("Content-Security-Policy", "sandbox; default-src 'none'");
  reply.emplace("X-Content-Type-Options", "nosniff");
  if (inPlace) return;
  // The cloud's file name, if it gave one as a download, stays.
  auto it = reply.find("Content-Disposition");
  if (reply.count("Content-Disposition") == 1 &&
      core::asciiLower(core::trimSpace(it->second)).starts_with("attachment"))
    return;
  reply.erase("Content-Disposition");
  reply.emplace("Content-Disposition", "attachment");
}

}  // namespace velmora::localserver
