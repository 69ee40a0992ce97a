/*
 * Sends, watches and shuts down connected sockets with poll and non-blocking calls. sendAll
 * gathers its pieces into one vector, sends what fits and waits for room when the buffer is full.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <vector>

#include "platform/socket_io.hpp"

namespace velmora::platform {

bool sendAll(int fd, std::initializer_list<std::string_view> pieces,
             std::chrono::milliseconds stallLimit) {
  std::vector<iovec> iov;
  iov.reserve(pieces.size());
  for (std::string_view p : pieces)
    if (!p.empty()) iov.push_back({const_cast<char*>(p.data()), p.size()});
  size_t first = 0;
  while (first < iov.size()) {
    msghdr msg{};
    msg.msg_iov = iov.data() + first;
    msg.msg_iovlen = iov.size() - first;
    // MSG_DONTWAIT leaves all waiting to the poll below, where the limit applies. MSG_NOSIGNAL
    // turns a lost peer into an error instead of SIGPIPE.
    ssize_t n = sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
      pollfd p{fd, POLLOUT, 0};
      // The limit starts afresh after every bit of progress, so it does not bound the whole send.
      int rc = poll(&p, 1, static_cast<int>(stallLimit.count()));
      if (rc < 0 && errno == EINTR) continue;
      if (rc <= 0) return false;  // stalled for the whole limit
      if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return false;
      continue;
    }
    // Skips finished pieces and trims the next: with 100 and 50 bytes and 120 sent, the second
    // keeps its last 30.
    auto sent = static_cast<size_t>(n);
    while (first < iov.size() && sent >= iov[first].iov_len) sent -= iov[first++].iov_len;
    if (first < iov.size()) {
      iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + sent;
      iov[first].iov_len -= sent;
    }
  }
  return true;
}

bool peerClosed(int fd, std::chrono::milliseconds timeout) {
  if (fd < 0) return true;
  pollfd p{fd, POLLRDHUP, 0};
  int rc = poll(&p, 1, static_cast<int>(timeout.count()));
  if (rc <= 0) return false;
  return (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

void shutdownSocket(int fd) {
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void keepFromChildren(int fd) {
  int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

}  // namespace velmora::platform
