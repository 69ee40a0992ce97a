#pragma once
// What the cloud proxy sends on: the upstream address, path and request
// headers. Pure functions; the forwarding itself is in proxy.cpp.
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "localserver/http_message.hpp"

namespace velmora::localserver {

struct ProxyTarget {
  std::string scheme;     // "http" or "https"
  std::string authority;  // host[:port]
  std::string path;       // may be empty
  std::string query;      // without "?"
};

// Parses an absolute base URL; nothing when it is not one.
std::optional<ProxyTarget> parseProxyBase(const std::string& base);

// The upstream URL for a request path and query: the base path and the request
// path joined by exactly one "/", the two queries joined by "&".
std::string proxyTargetURL(const ProxyTarget& base, const std::string& path,
                           const std::string& query);

// The path to ask the cloud for, given the request path exactly as the page
// sent it (no query, still percent-encoded): dot segments resolved, every
// other byte kept. Nothing when the request must not reach the cloud: a ".."
// above the root, a result outside /api/ and /uploads/, or a malformed escape
// in what could be a dot segment. "/", "\" and their escapes all separate
// segments here, since the cloud or something before it may read them so.
std::optional<std::string> proxyUpstreamPath(std::string_view rawPath);

// The request headers to send on, less hop-by-hop ones (and those Connection
// names), the page's cookies and every address a client may claim for itself
// (X-Forwarded-For, Forwarded, X-Real-IP), with X-Forwarded-For set to
// clientAddr alone.
Headers proxyRequestHeaders(const Headers& in, const std::string& clientAddr);

// What the cloud serves must never run as a page of the app's origin: every
// proxied reply is sandboxed without any source of its own and never sniffed,
// and one that is neither JSON nor an image is offered as a download when it
// is navigated to. The cloud's own values of these fields are replaced.
void guardProxyReply(Headers& reply);

// Hop-by-hop header names plus every name the Connection headers list (lower case).
std::set<std::string> proxyDroppedNames(const Headers& headers);

}  // namespace velmora::localserver
