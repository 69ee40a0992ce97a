#pragma once
// A raw connection to a local service's event stream, read at the test's
// own pace (a stalled reader is part of what the tests make).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/local_service.hpp"
#include "support/time_scale.hpp"

namespace velmora::testing {

using namespace std::chrono_literals;

// A raw event-stream connection the test reads at its own pace.
class EventStream {
 public:
  EventStream(const LocalService& svc, const std::string& token, int receiveBuffer = 0) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (receiveBuffer > 0)
      setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(svc.port()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    std::string req = "GET /local/events HTTP/1.1\r\nHost: " + svc.host() +
                      "\r\nAuthorization: Bearer " + token + "\r\n\r\n";
    send(fd_, req.data(), req.size(), MSG_NOSIGNAL);
    // The headers arrive before any event; a test checks headersArrived() where it matters.
    readUntil("\r\n\r\n", budget(10s));
  }
  ~EventStream() { closeNow(); }
  void closeNow() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  // Closes with a reset instead of an orderly end.
  void resetNow() {
    linger l{1, 0};
    if (fd_ >= 0) setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    closeNow();
  }
  bool headersArrived() const { return data_.find("\r\n\r\n") != std::string::npos; }
  // Reads until text appears in what was received (or time runs out).
  bool readUntil(const std::string& text, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (data_.find(text) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buf[65536];
      ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return false;
      data_.append(buf, static_cast<size_t>(n));
    }
    return true;
  }
  const std::string& data() const { return data_; }
  // The data lines of one event name, as sent.
  std::vector<std::string> dataOf(const std::string& event) const {
    std::vector<std::string> out;
    const std::string all = frames(), head = "event: " + event + "\ndata: ";
    for (auto at = all.find(head); at != std::string::npos; at = all.find(head, at + 1)) {
      auto start = at + head.size();
      out.push_back(all.substr(start, all.find('\n', start) - start));
    }
    return out;
  }
  // Bytes of the event frames (chunked framing removed).
  std::string frames() const {
    std::string body = data_.substr(data_.find("\r\n\r\n") + 4), out;
    size_t pos = 0;
    while (pos < body.size()) {
      size_t eol = body.find("\r\n", pos);
      if (eol == std::string::npos) break;
      size_t len = std::stoul(body.substr(pos, eol - pos), nullptr, 16);
      if (len == 0 || eol + 2 + len > body.size()) break;
      out += body.substr(eol + 2, len);
      pos = eol + 2 + len + 2;
    }
    return out;
  }

 private:
  int fd_ = -1;
  std::string data_;
};

}  // namespace velmora::testing
