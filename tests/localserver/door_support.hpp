#pragma once
// What the tests of the front door under load share: a service that knows its
// window, the proxy pointed at a stand-in cloud, the open-file limit raised for
// many connections, and this process's resident memory (the service runs in it).
#include <sys/resource.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/cloud/api_base.hpp"
#include "support/local_service.hpp"

namespace velmora::testing {

// Points the proxy at base for the life of the guard.
struct ApiBaseGuard {
  explicit ApiBaseGuard(const std::string& base) { core::setAPIBase(base); }
  ~ApiBaseGuard() { core::setAPIBase(core::defaultAPIBase()); }
};

// The window's secret of the services below.
inline const std::string kWindowSecret = "window-secret";

// A service with the sample pages and token that knows its window by the secret above.
inline localserver::ServerOptions windowOptions(const std::string& token) {
  localserver::ServerOptions o = sampleOptions(token);
  o.windowSecret = kWindowSecret;
  return o;
}

// The kinds of client the door tells apart, by the fields their requests
// carry (each ends in CRLF): another program, the window, a token holder.
struct Asker {
  const char* name;
  std::string fields;
  bool trusted;
};
inline std::vector<Asker> askers(const std::string& token) {
  return {{"another program", "", false},
          {"the window", "Cookie: velmora_window=" + kWindowSecret + "\r\n", true},
          {"the token", "Authorization: Bearer " + token + "\r\n", true}};
}

// Raises the open-file limit for the connections a test opens; false when
// the hard limit does not allow that many.
inline bool allowOpenFiles(rlim_t wanted) {
  rlimit r{};
  getrlimit(RLIMIT_NOFILE, &r);
  if (r.rlim_cur >= wanted) return true;
  if (r.rlim_max != RLIM_INFINITY && r.rlim_max < wanted) return false;
  r.rlim_cur = wanted;
  return setrlimit(RLIMIT_NOFILE, &r) == 0;
}

// Resident memory of this process, in KiB (VmRSS of /proc/self/status).
inline long residentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

}  // namespace velmora::testing
