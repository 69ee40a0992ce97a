#pragma once
// Start-up shared by the desktop host and the headless test host: logging,
// environment, port, token, pages, local service and its serving thread.
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "localserver/server.hpp"

namespace velmora::app {

// The word the pages compare with the injected shell value.
inline constexpr const char* shellIdentifier = "desktop";

struct StartupOptions {
  int portBase = 48923;
  int attempts = 10;
  // The host's extra local methods, built once the service's port is known.
  std::function<localserver::MethodTable()> extraMethods;
  std::string windowSecret;
};

struct RunningService {
  std::unique_ptr<localserver::Server> server;
  localserver::Listener listener;
  std::thread serving;
  std::string token;
  int port = 0;
  std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(port); }
};

// Runs start-up up to and including the "service started" log line. On a
// fatal failure the fatal line is logged and nothing is returned (the
// caller exits with status 1).
std::unique_ptr<RunningService> startService(StartupOptions opts);

// Blocks until the service is accepting connections.
void waitUntilServing(RunningService& svc);

}  // namespace velmora::app
