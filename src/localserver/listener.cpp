#include "localserver/listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/logging/log.hpp"

namespace velmora::localserver {

namespace {

// Only SO_REUSEADDR: the library's default also sets SO_REUSEPORT, which
// would let a second instance share our port instead of moving to the next.
//
// TCP_NODELAY set here is inherited by every accepted connection: replies go
// out as headers and body in separate writes, and without it the peer's
// delayed acknowledgement holds each body back by some 40 ms.
void exclusiveSocketOptions(int sock) {
  int yes = 1;
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
}

// The system's reason a port cannot be bound (the server library reports
// only success or failure).
std::string bindFailureText(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return std::strerror(errno);
  exclusiveSocketOptions(s);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reason = "bind: address already in use";
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    reason = std::string("bind: ") + std::strerror(errno);
  } else if (listen(s, 1) != 0) {
    reason = std::string("listen: ") + std::strerror(errno);
  }
  close(s);
  return "listen tcp 127.0.0.1:" + std::to_string(port) + ": " + reason;
}

}  // namespace

core::Result<Listener> Listen(int basePort, int attempts) {
  for (int i = 0; i < attempts; ++i) {
    int port = basePort + i;
    auto server = std::make_unique<httplib::Server>();
    int listeningFd = -1;
    server->set_socket_options([&listeningFd](int sock) {
      exclusiveSocketOptions(sock);
      listeningFd = sock;
    });
    int bound = 0;
    if (port == 0) {  // any free port (tests)
      bound = std::max(0, server->bind_to_any_port("127.0.0.1"));
    } else if (port > 0 && port < 65536 && server->bind_to_port("127.0.0.1", port)) {
      bound = port;
    }
    if (bound > 0) {
      // The library listens with a backlog of 5; a page opening many
      // connections at once would then wait for SYN retries.
      if (listeningFd >= 0) ::listen(listeningFd, SOMAXCONN);
      return Listener{std::move(server), bound};
    }
    core::Logf("[local] 端口 {} 不可用，尝试下一个: {}", port, bindFailureText(port));
  }
  return core::fail(core::errorf("端口 {}-{} 均不可用", basePort, basePort + attempts - 1));
}

}  // namespace velmora::localserver
