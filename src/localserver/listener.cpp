#include "localserver/listener.hpp"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "core/logging/log.hpp"
#include "core/util/text.hpp"
#include "localserver/listening_socket.hpp"
#include "platform/socket_io.hpp"

namespace velmora::localserver {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Only SO_REUSEADDR (no SO_REUSEPORT): a second instance must move to the
// next port instead of sharing ours.
//
// TCP_NODELAY is set on each accepted connection by the front door: replies
// go out as headers and body in separate writes, and without it the peer's
// delayed acknowledgement holds a body back by some 40 ms.
std::string bindOnce(ListeningSocket& s, int port) {
  boost::system::error_code ec;
  tcp::endpoint at(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port));
  const char* step = "socket";
  s.acceptor.open(at.protocol(), ec);
  if (!ec) {
    platform::keepFromChildren(s.acceptor.native_handle());
    s.acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    step = "bind";
    if (!ec) s.acceptor.bind(at, ec);
    if (!ec) {
      step = "listen";
      s.acceptor.listen(asio::socket_base::max_listen_connections, ec);
    }
  }
  if (!ec) return {};
  boost::system::error_code ignored;
  s.acceptor.close(ignored);
  std::string reason = ec.message();
  if (!reason.empty()) reason = core::asciiLower(reason.substr(0, 1)) + reason.substr(1);
  return "listen tcp 127.0.0.1:" + std::to_string(port) + ": " + step + ": " + reason;
}

}  // namespace

core::Result<Listener> Listen(int basePort, int attempts) {
  for (int i = 0; i < attempts; ++i) {
    int port = basePort + i;
    auto socket = std::make_shared<ListeningSocket>();
    std::string failure = port >= 0 && port < 65536
                              ? bindOnce(*socket, port)
                              : "listen tcp 127.0.0.1:" + std::to_string(port) + ": invalid port";
    if (failure.empty()) {
      int bound = socket->acceptor.local_endpoint().port();
      return Listener{std::move(socket), bound};
    }
    core::Logf("[local] 端口 {} 不可用，尝试下一个: {}", port, failure);
  }
  return core::fail(core::errorf("端口 {}-{} 均不可用", basePort, basePort + attempts - 1));
}

}  // namespace velmora::localserver
