/*
 * Runs a server on its own thread inside the test process and gives tests two ways to talk to it.
 * The constructor takes a listener, builds the server and starts the thread; stop() ends serving
 * and joins it, and the destructor relies on that. client() and postLocal() go through httplib,
 * while rawExchange() uses a bare socket whose text statusOf() and bodyOf() take apart.
 */
#include "support/local_service.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "localserver/deferred_calls.hpp"

namespace velmora::testing {

LocalService::LocalService(localserver::ServerOptions opts) {
  auto l = localserver::Listen(0, 1);
  if (!l) throw std::runtime_error(l.error().message());
  // Stored before the thread starts, so port() is valid as soon as the constructor returns.
  listener_ = std::move(*l);
  server_ = localserver::Server::New(std::move(opts));
  // The thread uses this object's server and listener, so both must stay in place until stop() has
  // joined it.
  serving_ = std::thread([this] { (void)server_->serve(listener_); });
}

LocalService::~LocalService() {
  stop();
}

void LocalService::stop() {
  // A joined thread is no longer joinable, so the destructor does nothing after a test's own
  // stop().
  if (!serving_.joinable()) return;
  server_->stop();
  serving_.join();
}

std::unique_ptr<httplib::Client> LocalService::client() const {
  auto c = std::make_unique<httplib::Client>("127.0.0.1", port());
  c->set_keep_alive(false);
  c->set_read_timeout(budget(std::chrono::seconds(20)));
  return c;
}

LocalService::Reply LocalService::postLocal(const std::string& method, const std::string& body,
                                            const std::string& token,
                                            const std::optional<std::string>& callId) const {
  httplib::Headers h{{"Authorization", "Bearer " + token}};
  if (callId) h.emplace(localserver::kCallHeader, *callId);
  auto c = client();
  // Replaces the 20 s that client() sets.
  c->set_read_timeout(budget(std::chrono::seconds(60)));
  auto res = c->Post("/local/" + method, h, body, "application/json");
  if (!res) return {};
  return {res->status, res->body};
}

localserver::PageTree samplePages(const std::string& indexHTML) {
  localserver::PageTree t;
  t.addOwned("index.html", indexHTML, 1700000000);
  t.addOwned("assets/app.js", "console.log('app');\n", 1700000000);
  t.addOwned("assets/app.css", "body{color:#222}\n", 1700000000);
  // The length is 8 signature bytes plus 10 digits.
  t.addOwned("icon.png", std::string("\x89PNG\r\n\x1a\n0123456789", 18), 1700000000);
  return t;
}

localserver::ServerOptions sampleOptions(const std::string& token) {
  localserver::ServerOptions o;
  o.token = token;
  o.dist = samplePages();
  o.shellIdentifier = "desktop";
  return o;
}

std::string rawExchange(int port, const std::string& request, std::chrono::milliseconds limit) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(s);
    return {};
  }
  size_t sent = 0;
  while (sent < request.size()) {
    // If the server closes early, MSG_NOSIGNAL turns the SIGPIPE that would end the test into an
    // error; the loop stops and any reply is still read below.
    ssize_t n = send(s, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[8192];
  for (;;) {
    // Worked out anew for each read, so a server that sends slowly cannot stretch the limit.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) break;
    pollfd p{s, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) break;
    ssize_t n = recv(s, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(s);
  return out;
}

int statusOf(const std::string& raw) {
  // In "HTTP/1.1 200" the code starts at index 9 and ends at 12, so shorter text has no status.
  if (raw.size() < 12) return 0;
  return std::atoi(raw.substr(9, 3).c_str());
}

std::string bodyOf(const std::string& raw) {
  size_t p = raw.find("\r\n\r\n");
  return p == std::string::npos ? std::string() : raw.substr(p + 4);
}

}  // namespace velmora::testing
