#pragma once
// Runs a local service on a free loopback port for a test, and speaks raw
// HTTP to it where a client library would hide what is under test.
#include <httplib.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "localserver/server.hpp"
#include "support/time_scale.hpp"

namespace velmora::testing {

class LocalService {
 public:
  explicit LocalService(localserver::ServerOptions opts);
  ~LocalService();
  // Stops the service and waits until it has stopped serving (once).
  void stop();

  int port() const { return listener_.port; }
  localserver::Server& server() { return *server_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port()); }
  // A client with the right Host header and no keep-alive surprises.
  std::unique_ptr<httplib::Client> client() const;

  struct Reply {
    int status = 0;  // 0: no reply
    std::string body;
  };
  // POST /local/<method> with the bearer token, in the deferred form when callId is given;
  // waits up to a minute (scaled) for a blocking method's reply.
  Reply postLocal(const std::string& method, const std::string& body, const std::string& token,
                  const std::optional<std::string>& callId = std::nullopt) const;

 private:
  std::unique_ptr<localserver::Server> server_;
  localserver::Listener listener_;
  std::thread serving_;
};

// A page tree with an index page and a few assets.
localserver::PageTree samplePages(
    const std::string& indexHTML =
        "<!doctype html><html><head><title>t</title></head><body></body></html>");

// Options of a service with the sample pages, the desktop shell word and token.
localserver::ServerOptions sampleOptions(const std::string& token);

// Sends request bytes as they are and returns everything the server sent
// until it closed the connection (or the time limit passed).
std::string rawExchange(int port, const std::string& request,
                        std::chrono::milliseconds limit = budget(std::chrono::seconds(20)));

// Status code of a raw response text.
int statusOf(const std::string& rawResponse);
std::string bodyOf(const std::string& rawResponse);

}  // namespace velmora::testing
