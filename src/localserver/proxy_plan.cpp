#include "localserver/proxy_plan.hpp"

#include <algorithm>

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

}  // namespace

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
  std::vector<std::string> priorForwarded;
  bool teTrailers = false;
  for (const auto& [k, v] : in) {
    std::string name = core::asciiLower(k);
    if (kServerPseudoHeaders.count(name)) continue;
    if (name == "te" && core::asciiLower(core::trimSpace(v)) == "trailers") teTrailers = true;
    if (dropped.count(name)) continue;
    if (name == "x-forwarded-for") {
      priorForwarded.push_back(v);
      continue;
    }
    out.emplace(k, v);
  }
  if (teTrailers) out.emplace("Te", "trailers");
  std::string forwarded;
  for (const auto& p : priorForwarded) forwarded += (forwarded.empty() ? "" : ", ") + p;
  forwarded += (forwarded.empty() ? "" : ", ") + clientAddr;
  out.emplace("X-Forwarded-For", forwarded);
  return out;
}

}  // namespace velmora::localserver
