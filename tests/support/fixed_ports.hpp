#pragma once
// The host's start-up port range is fixed, so the tests of that range cannot
// pick free ports: they hold ports the way another program would, and before
// they start they make sure nobody else holds one, naming the holder when
// someone does (a stray listener otherwise shows up as a host on the wrong
// port, or as a wait that times out).
//
// Header-only, so that tests linking nothing but the library under test can
// use it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

#include "support/time_scale.hpp"

namespace velmora::testing {

inline constexpr int kStartPortBase = 48923;
inline constexpr int kStartPortCount = 10;

// Holds 127.0.0.1:port, bound and listening, for its lifetime.
class HeldPort {
 public:
  explicit HeldPort(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Like the host's own listener: connections of an earlier test still in
    // TIME_WAIT do not keep the port from being taken.
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
          listen(fd_, 1) == 0;
  }
  ~HeldPort() {
    if (fd_ >= 0) close(fd_);
  }
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;
  bool ok() const { return ok_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

// What `ss` says of the sockets on local port `port` (listeners first, with
// their processes), or a note that it said nothing.
inline std::string portHolders(int port) {
  std::string out;
  for (const char* states : {"-ltnp", "-tanp"}) {
    const std::string cmd =
        std::string("ss -H ") + states + " 'sport = :" + std::to_string(port) + "' 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) break;
    std::array<char, 512> buf{};
    while (fgets(buf.data(), static_cast<int>(buf.size()), p)) out += buf.data();
    pclose(p);
    if (!out.empty()) break;
  }
  return out.empty() ? "(ss shows no socket on it; is ss installed?)\n" : out;
}

// Empty when every port of the start-up range can be taken; otherwise a
// message naming each port that cannot and who holds it. The previous case's
// host may still be closing its listener when the next case starts, so a held
// port is looked at again until `grace` has passed.
inline std::string startPortRangeHolders(
    std::chrono::milliseconds grace = budget(std::chrono::seconds(10)), int base = kStartPortBase,
    int count = kStartPortCount) {
  const auto deadline = std::chrono::steady_clock::now() + grace;
  for (;;) {
    std::string problems;
    for (int port = base; port < base + count; ++port) {
      if (HeldPort(port).ok()) continue;
      problems +=
          "port " + std::to_string(port) + " is held by another program:\n" + portHolders(port);
    }
    if (problems.empty()) return problems;
    if (std::chrono::steady_clock::now() >= deadline)
      return problems +
             "The start-up ports must be free for this test (scripts/setup.sh reserves them "
             "from the ephemeral range; stop whatever listens there).";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace velmora::testing
