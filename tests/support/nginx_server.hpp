#pragma once
// Debian's nginx serving a folder on a free loopback port, with an access log
// the test can read (method, URI, Range header, status, bytes sent).
#include <filesystem>
#include <string>
#include <vector>

namespace velmora::testing {

struct NginxAccess {
  std::string method;
  std::string uri;
  std::string range;  // "-" when the request had none
  int status = 0;
  long long bytesSent = 0;
};

// Extra directives, for servers that pace or cap their connections.
struct NginxExtra {
  std::string http;      // inside http { }, before the server (a map, a limit_conn_zone)
  std::string location;  // inside location / { } (limit_rate, limit_conn)
};

class NginxServer {
 public:
  // Serves root (files as they are; Range and HEAD answered by nginx).
  explicit NginxServer(std::filesystem::path root, NginxExtra extra = {});
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path) const;  // path starts with "/"
  // Entries written so far (nginx writes each line when the request ends).
  std::vector<NginxAccess> accessLog() const;
  // The log once it holds at least n entries (nginx writes a line just after
  // the last byte leaves, so a fast client can get there first); gives up after 10 s (scaled).
  std::vector<NginxAccess> accessLogAtLeast(size_t n) const;

 private:
  std::filesystem::path dir_;
  int port_ = 0;
  int pid_ = -1;
};

// True when /usr/sbin/nginx exists; tests needing it skip otherwise.
bool nginxAvailable();

}  // namespace velmora::testing
