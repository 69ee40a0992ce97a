#pragma once
// The streaming reverse proxy that carries the pages' /api/ and /uploads/
// requests to the cloud API base.
#include <httplib.h>

#include <memory>
#include <optional>
#include <string>

namespace velmora::localserver {

struct ProxyTarget {
  std::string scheme;  // "http" or "https"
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

// The request headers to send on, less hop-by-hop ones (and those Connection
// names), with X-Forwarded-For extended by clientAddr.
httplib::Headers proxyRequestHeaders(const httplib::Headers& in, const std::string& clientAddr);

// Serves req through the proxy for the API base in force.
void handleProxy(const httplib::Request& req, httplib::Response& res);

}  // namespace velmora::localserver
