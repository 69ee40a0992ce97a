#pragma once
// The bound listening socket and the event loop it belongs to. Only the
// listener and the front door see the networking library.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace velmora::localserver {

struct ListeningSocket {
  boost::asio::io_context io{1};
  boost::asio::ip::tcp::acceptor acceptor{io};
};

}  // namespace velmora::localserver
