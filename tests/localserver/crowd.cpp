/*
 * Plays the clients of a load test over plain sockets. The constructor connects them one after
 * another on the caller's thread, then starts drive(), which does all sending and receiving until
 * the destructor stops it. The mutex guards the per-client state that drive() updates and the
 * counting methods read, so a test can look at progress while traffic flows.
 */
#include "crowd.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace velmora::testing {

namespace {

using Clock = std::chrono::steady_clock;

int connectTo(int port, const std::string& source) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  if (!source.empty()) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &local.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      close(fd);
      return -1;
    }
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  // Non-blocking only from here on: connect() above has given its final result, and one slow peer
  // can no longer stall the thread that serves all the others.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

}  // namespace

Crowd::Crowd(int port, size_t count, CrowdRequest request)
    : request_(std::move(request)), count_(count), clients_(count) {
  for (auto& c : clients_) {
    c.fd = connectTo(port, request_.sourceAddress);
    c.closed = c.fd < 0;
  }
  thread_ = std::thread([this] { drive(); });
}

Crowd::~Crowd() {
  // drive() sees the flag within about one 10 ms wait. The join must come before the closes, or
  // the loop could still use a descriptor that is gone.
  stop_ = true;
  thread_.join();
  for (auto& c : clients_)
    if (c.fd >= 0) close(c.fd);
}

void Crowd::drive() {
  static const std::string block(1 << 16, 'x');
  std::vector<pollfd> polls;
  // polls[k] belongs to clients_[who[k]]. Closed clients are left out, so the positions differ:
  // with client 0 of three closed, who is {1, 2}.
  std::vector<size_t> who;
  char buf[16384];
  while (!stop_) {
    polls.clear();
    who.clear();
    auto now = Clock::now();
    {
      std::lock_guard lk(mu_);
      for (size_t i = 0; i < clients_.size(); ++i) {
        Client& c = clients_[i];
        if (c.closed) continue;
        short events = POLLIN;
        // POLLOUT is asked for only when something is due, since an idle writable socket would
        // make poll() return at once and spin the loop.
        const bool bodyLeft = c.bodySent < request_.bodyBytes;
        if (c.headSent < request_.head.size() || (bodyLeft && now >= c.nextPiece))
          events |= POLLOUT;
        polls.push_back({c.fd, events, 0});
        who.push_back(i);
      }
    }
    if (polls.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    // Waits without the lock, so readers get in; the 10 ms limit also brings paced clients back
    // when their next piece is due.
    poll(polls.data(), polls.size(), 10);
    std::lock_guard lk(mu_);
    for (size_t k = 0; k < polls.size(); ++k) {
      Client& c = clients_[who[k]];
      if (polls[k].revents & (POLLIN | POLLHUP | POLLERR)) {
        ssize_t n = recv(c.fd, buf, sizeof buf, 0);
        if (n > 0) {
          c.received.append(buf, static_cast<size_t>(n));
        } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
          c.closed = true;
          continue;
        }
      }
      if (!(polls[k].revents & POLLOUT)) continue;
      if (c.headSent < request_.head.size()) {
        ssize_t n = send(c.fd, request_.head.data() + c.headSent, request_.head.size() - c.headSent,
                         MSG_NOSIGNAL);
        if (n > 0) c.headSent += static_cast<size_t>(n);
        continue;
      }
      uint64_t want = request_.bodyBytes - c.bodySent;
      if (request_.paceBytes > 0) want = std::min<uint64_t>(want, request_.paceBytes);
      // Without a pace, 150,000 bytes go out as at most 65,536, 65,536 and 18,928; a short send
      // just leaves more for the next round.
      want = std::min<uint64_t>(want, block.size());
      ssize_t n = send(c.fd, block.data(), static_cast<size_t>(want), MSG_NOSIGNAL);
      if (n > 0) {
        c.bodySent += static_cast<size_t>(n);
        if (request_.paceBytes > 0) c.nextPiece = Clock::now() + request_.paceInterval;
      } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        // The server stopped reading: what it answered may still be waiting.
        c.bodySent = request_.bodyBytes;
      }
    }
  }
}

std::vector<std::string> Crowd::replies() const {
  std::lock_guard lk(mu_);
  std::vector<std::string> out;
  for (const auto& c : clients_) out.push_back(c.received);
  return out;
}

size_t Crowd::closedCount() const {
  std::lock_guard lk(mu_);
  return static_cast<size_t>(
      std::count_if(clients_.begin(), clients_.end(), [](const Client& c) { return c.closed; }));
}

size_t Crowd::closedUnanswered() const {
  std::lock_guard lk(mu_);
  // A connect that failed counts here too: it is closed and has received nothing.
  return static_cast<size_t>(std::count_if(clients_.begin(), clients_.end(), [](const Client& c) {
    return c.closed && c.received.empty();
  }));
}

size_t Crowd::withStatus(int status) const {
  const std::string prefix = "HTTP/1.1 " + std::to_string(status) + " ";
  std::lock_guard lk(mu_);
  return static_cast<size_t>(std::count_if(clients_.begin(), clients_.end(), [&](const Client& c) {
    return c.received.rfind(prefix, 0) == 0;
  }));
}

}  // namespace velmora::testing
