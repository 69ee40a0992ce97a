#pragma once
// Reserving the loopback port: the first free one of a range, returned bound
// and listening so nobody can take it before serving starts.
#include <httplib.h>

#include <memory>

#include "core/errors/error.hpp"

namespace velmora::localserver {

struct Listener {
  std::unique_ptr<httplib::Server> http;  // bound to 127.0.0.1:port, not yet serving
  int port = 0;
};

// Tries base, base+1, ... (attempts ports); logs each refusal. A base of 0
// takes any free port (one attempt suffices).
core::Result<Listener> Listen(int basePort, int attempts);

}  // namespace velmora::localserver
