#pragma once
// Reserving the loopback port: the first free one of a range, returned bound
// and listening so nobody can take it before serving starts.
#include <memory>

#include "core/errors/error.hpp"

namespace velmora::localserver {

struct ListeningSocket;

struct Listener {
  // Bound to 127.0.0.1:port and listening: connections wait in the backlog
  // until serving starts.
  std::shared_ptr<ListeningSocket> socket;
  int port = 0;
};

// Tries base, base+1, ... (attempts ports); logs each refusal. A base of 0
// takes any free port (one attempt suffices).
core::Result<Listener> Listen(int basePort, int attempts);

}  // namespace velmora::localserver
