/*
 * Runs one thread that takes loopback connections one at a time, reads the request head, sends the
 * fixed answer and counts the body bytes the kernel took. Results go into two vectors under one
 * mutex, and a condition variable tells waiting tests about each finished connection. A pipe is
 * polled next to every socket, so destruction can end the thread even in the middle of a body.
 */
#include "scripted_socket_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "support/time_scale.hpp"

namespace velmora::testing {

// The port is left at 0 so that the kernel picks a free one, which getsockname then reads back for
// url(). The thread starts last because run() needs the listening socket and the pipe.
ScriptedSocketServer::ScriptedSocketServer(std::string responseHead, uint64_t bodyBytes)
    : head_(std::move(responseHead)), bodyBytes_(bodyBytes) {
  listenFd_ = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listenFd_, 16) != 0)
    throw std::runtime_error("scripted server: cannot listen");
  socklen_t len = sizeof addr;
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  if (pipe(wakeFds_) != 0) throw std::runtime_error("scripted server: pipe");
  thread_ = std::thread([this] { run(); });
}

// The wake byte is never read, so the pipe stays readable and stops serveOne() first and run()
// after it. The descriptors are closed only after the join, when nothing polls them any more.
ScriptedSocketServer::~ScriptedSocketServer() {
  (void)!write(wakeFds_[1], "x", 1);
  thread_.join();
  close(listenFd_);
  close(wakeFds_[0]);
  close(wakeFds_[1]);
}

std::string ScriptedSocketServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

// On a timeout this returns what has been recorded so far, which may be fewer than count entries,
// so callers index with at().
std::vector<uint64_t> ScriptedSocketServer::bodyBytesSent(size_t count) {
  std::unique_lock lk(mu_);
  cv_.wait_for(lk, budget(std::chrono::seconds(20)), [&] { return sent_.size() >= count; });
  return sent_;
}

std::vector<std::string> ScriptedSocketServer::requestHeads() {
  std::lock_guard lk(mu_);
  return heads_;
}

void ScriptedSocketServer::run() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return;
    int fd = accept(listenFd_, nullptr, nullptr);
    if (fd < 0) continue;
    serveOne(fd);
    close(fd);
  }
}

void ScriptedSocketServer::serveOne(int fd) {
  // Small enough that an unread body backs up at once, large enough that
  // reading 16 MiB does not take a round trip per few kilobytes.
  int small = 256 * 1024;
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::string request;
  char buf[4096];
  while (request.find("\r\n\r\n") == std::string::npos) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
    poll(fds, 2, -1);
    // A shutdown before the head is complete leaves without recording the connection.
    if (fds[1].revents) return;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    request.append(buf, static_cast<size_t>(n));
  }
  uint64_t sentBody = 0;
  if (send(fd, head_.data(), head_.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head_.size())) {
    std::string chunk(64 * 1024, 'f');
    while (sentBody < bodyBytes_) {
      pollfd fds[2] = {{fd, POLLOUT, 0}, {wakeFds_[0], POLLIN, 0}};
      poll(fds, 2, -1);
      if (fds[1].revents) break;
      size_t want = static_cast<size_t>(std::min<uint64_t>(chunk.size(), bodyBytes_ - sentBody));
      // MSG_DONTWAIT sends a full buffer back to poll, where the wake pipe is watched too, and
      // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE. A body of 100000 bytes
      // is offered as 65536 and then at most 34464.
      ssize_t n = send(fd, chunk.data(), want, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      if (n <= 0) break;
      sentBody += static_cast<uint64_t>(n);
    }
  }
  // Both vectors grow under the same lock, so one index means the same connection in each.
  std::lock_guard lk(mu_);
  heads_.push_back(request);
  sent_.push_back(sentBody);
  cv_.notify_all();
}

}  // namespace velmora::testing
