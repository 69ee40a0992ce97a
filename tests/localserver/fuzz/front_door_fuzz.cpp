// The front door as any program on this machine reaches it without the
// token: the input is the bytes of one connection, sent to a real service on
// loopback whose proxy points at a stand-in cloud, then the write side is
// closed. In the input "{host}" stands for the service's own address (so the
// Host check can pass) and "{secret}" for the window's start-page secret,
// which only the window knows.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/cloud/api_base.hpp"
#include "core/util/text.hpp"
#include "localserver/token.hpp"
#include "path_views.hpp"
#include "support/fault_server.hpp"
#include "support/fuzz/fuzz_target.hpp"
#include "support/local_service.hpp"
#include "support/time_scale.hpp"

using namespace std::chrono_literals;
using velmora::fuzzing::broken;
using velmora::fuzzing::expect;

namespace {

struct World {
  velmora::testing::FaultServer cloud;
  std::string token = *velmora::localserver::genToken();
  std::string secret = *velmora::localserver::genToken();
  std::unique_ptr<velmora::testing::LocalService> service;

  World() {
    cloud.serve("/api/client/version", "{\"code\":200,\"data\":{\"version\":\"1.0.0\"}}");
    cloud.serve("/uploads/a.png", "\x89PNG\r\n\x1a\n-image-");
    velmora::core::setAPIBase(cloud.url(""));
    velmora::localserver::ServerOptions o = velmora::testing::sampleOptions(token);
    o.windowSecret = secret;
    service = std::make_unique<velmora::testing::LocalService>(std::move(o));
  }
};

// Made on the first input and never torn down: the fuzzer ends the process.
World& world() {
  static World* w = new World();
  return *w;
}

std::string substituted(std::string_view input, const World& w) {
  std::string out;
  for (size_t i = 0; i < input.size();) {
    if (input.substr(i).starts_with("{host}")) {
      out += w.service->host();
      i += 6;
    } else if (input.substr(i).starts_with("{secret}")) {
      out += w.secret;
      i += 8;
    } else {
      out += input[i++];
    }
  }
  return out;
}

struct Exchange {
  std::string reply;
  bool ended = false;  // the service closed (or reset) the connection
};

// Sends the request, closes the write side and reads until the service
// closes the connection or the deadline passes.
Exchange exchange(int port, const std::string& request, std::chrono::milliseconds deadline) {
  Exchange ex;
  int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) broken("a loopback socket can be made", std::to_string(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    broken("the service accepts a connection", std::to_string(errno));
  for (size_t sent = 0; sent < request.size();) {
    ssize_t n = send(s, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // refused and closed before reading everything
    sent += static_cast<size_t>(n);
  }
  shutdown(s, SHUT_WR);
  const auto until = std::chrono::steady_clock::now() + deadline;
  char buf[16384];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{s, POLLIN, 0};
    int rc = poll(&p, 1, static_cast<int>(left.count()));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) break;
    ssize_t n = recv(s, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ex.ended = true;
      break;
    }
    ex.reply.append(buf, static_cast<size_t>(n));
  }
  close(s);
  return ex;
}

bool digit(char c) {
  return c >= '0' && c <= '9';
}

bool tokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || digit(c) ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// "METHOD SP target SP HTTP/1.x": a request line a parser can judge whole.
bool plainRequestLine(std::string_view line) {
  size_t sp = line.find(' ');
  if (sp == 0 || sp == std::string_view::npos) return false;
  for (char c : line.substr(0, sp))
    if (!tokenChar(c)) return false;
  size_t sp2 = line.find(' ', sp + 1);
  if (sp2 == std::string_view::npos || sp2 == sp + 1) return false;
  for (char c : line.substr(sp + 1, sp2 - sp - 1))
    if (c < 0x21 || c > 0x7e) return false;
  std::string_view version = line.substr(sp2 + 1);
  return version.size() == 8 && version.starts_with("HTTP/1.") && digit(version[7]);
}

// A head that ends after a plain request line, with nothing to say a body
// follows: it must be answered, if only with a refusal.
bool wholeHeadWithoutBody(std::string_view request) {
  size_t end = request.find("\r\n\r\n");
  if (end == std::string_view::npos) return false;
  if (!plainRequestLine(request.substr(0, request.find("\r\n")))) return false;
  const std::string head = velmora::core::asciiLower(request.substr(0, end));
  return head.find("content-length") == std::string::npos &&
         head.find("transfer-encoding") == std::string::npos;
}

void checkCloudSaw(const World& w) {
  for (const auto& rec : w.cloud.requests()) {
    const std::string resolved =
        velmora::fuzzing::removeDotSegments(velmora::fuzzing::backslashesAsSlashes(rec.path));
    if (!velmora::fuzzing::insideProxiedTrees(resolved))
      broken("every forwarded path stays inside /api/ or /uploads/", rec.path + " -> " + resolved);
    expect(rec.headers.count("Cookie") == 0, "no Cookie reaches the cloud", rec.path);
    expect(rec.headers.count("X-Forwarded-For") == 1, "one X-Forwarded-For reaches the cloud",
           rec.path);
    expect(rec.headers.find("X-Forwarded-For")->second == "127.0.0.1",
           "the X-Forwarded-For names the peer");
    expect(rec.headers.count("Forwarded") == 0 && rec.headers.count("X-Real-IP") == 0,
           "a client's Forwarded and X-Real-IP never reach the cloud", rec.path);
    std::string all = rec.path + "?" + rec.query;
    for (const auto& [k, v] : rec.headers) all += "\n" + k + ": " + v;
    expect(all.find(w.token) == std::string::npos, "the token never reaches the cloud", all);
  }
}

}  // namespace

std::vector<std::string> velmora::fuzzing::seeds() {
  return {
      "GET / HTTP/1.1\r\nHost: {host}\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: {host}\r\nCookie: velmora_window={secret}\r\n\r\n",
      "GET /index.html HTTP/1.1\r\nHost: {host}\r\nCookie: a=b; velmora_window={secret}x\r\n\r\n",
      "GET /api/client/version?x=1 HTTP/1.1\r\nHost: {host}\r\nCookie: velmora_window={secret}\r\n"
      "X-Forwarded-For: 10.0.0.1\r\nX-Forwarded-For: 10.0.0.2\r\n\r\n",
      "GET /api/client/version HTTP/1.1\r\nHost: {host}\r\nForwarded: for=10.0.0.1\r\n"
      "X-Real-IP: 10.0.0.2\r\n\r\n",
      "GET /api/../local/GetAppVersion HTTP/1.1\r\nHost: {host}\r\n\r\n",
      "GET /api/%2e%2e/%2e%2e/x HTTP/1.1\r\nHost: {host}\r\n\r\n",
      "GET /uploads/..%5c..%5cadmin HTTP/1.1\r\nHost: {host}\r\n\r\n",
      "GET /uploads/a.png HTTP/1.1\r\nHost: {host}\r\nRange: bytes=0-3\r\n\r\n",
      "POST /api/client/auth/login HTTP/1.1\r\nHost: {host}\r\nContent-Type: application/json\r\n"
      "Content-Length: 2\r\n\r\n{}",
      "POST /api/x HTTP/1.1\r\nHost: {host}\r\nTransfer-Encoding: "
      "chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n",
      "PUT /api/x HTTP/1.1\r\nHost: {host}\r\nExpect: 100-continue\r\nContent-Length: 1\r\n\r\nx",
      "POST /local/GetAppVersion HTTP/1.1\r\nHost: {host}\r\nContent-Length: 0\r\n\r\n",
      "GET /local/events HTTP/1.1\r\nHost: {host}\r\nCookie: velmora_window={secret}\r\n\r\n",
      "GET /assets/app.js HTTP/1.1\r\nHost: {host}\r\nRange: bytes=2-5\r\nIf-Range: \"x\"\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: {host}\r\nHost: {host}\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: evil.example\r\n\r\n",
      "GET /api/client/version HTTP/1.1\r\nHost: {host}\r\n\r\nGET / HTTP/1.1\r\nHost: {host}\r\n"
      "Cookie: velmora_window={secret}\r\n\r\n",
      "HEAD /api/client/version HTTP/1.0\r\nHost: {host}\r\nConnection: X-A\r\nX-A: 1\r\n\r\n",
      "GET /%61pi/x HTTP/1.1\r\nHost: {host}\r\n\r\n",
      "GET http://{host}/api/x HTTP/1.1\r\nHost: {host}\r\n\r\n",
  };
}

void velmora::fuzzing::check(std::string_view input) {
  World& w = world();
  const std::string request = substituted(input, w);
  // A forwarded request may reach the cloud after its page was answered (a
  // 502 for a page gone): it is checked with the next input.
  checkCloudSaw(w);
  w.cloud.clearRequests();
  const auto deadline = velmora::testing::budget(5s);
  const Exchange ex = exchange(w.service->port(), request, deadline);

  expect(ex.ended, "the service answers and closes within the deadline", request);
  if (!ex.reply.empty()) {
    const std::string& r = ex.reply;
    expect(r.size() >= 13 && r.starts_with("HTTP/1.1 ") && digit(r[9]) && digit(r[10]) &&
               digit(r[11]) && r[12] == ' ' && r.find("\r\n") != std::string::npos,
           "a reply begins with a status line", r.substr(0, 64));
  } else if (wholeHeadWithoutBody(request)) {
    broken("a whole request head is answered", request);
  }
  if (ex.reply.find(w.token) != std::string::npos && request.find(w.secret) == std::string::npos)
    broken("the token never leaves without the window secret", request);
  checkCloudSaw(w);
}
