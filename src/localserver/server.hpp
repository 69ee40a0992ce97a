#pragma once
// The loopback service: one route table in front of local methods, the event
// stream, the cloud proxy and the pages.
#include <httplib.h>

#include <memory>
#include <optional>
#include <string>

#include "core/client.hpp"
#include "localserver/broadcaster.hpp"
#include "localserver/listener.hpp"
#include "localserver/method_table.hpp"
#include "localserver/page_tree.hpp"

namespace velmora::localserver {

// Name of the cookie that carries the window's per-run start-page secret.
inline constexpr const char* kWindowSecretCookie = "velmora_window";

struct ServerOptions {
  std::string token;
  PageTree dist;
  std::string shellIdentifier;
  MethodTable extra;
  // Only requests carrying this secret (as the cookie above) get the start
  // page with the token; everyone else gets it with an empty token.
  std::string windowSecret;
};

class Server {
 public:
  static std::unique_ptr<Server> New(ServerOptions opts);
  ~Server();

  // Installs the route table on http (bound to port, which the Host check uses).
  void installRoutes(httplib::Server& http, int port);
  // Serves the listener until it stops; configures the connection handling.
  // Returns an error when serving ended abnormally.
  core::Status serve(Listener& listener);

  core::Client& client() { return *client_; }
  Broadcaster& events() { return events_; }
  const std::optional<std::string>& indexHTML() const { return indexHTML_; }

  // The start page with the token script; nothing when index.html is unreadable.
  std::optional<std::string> buildInjectedIndex(std::string_view token) const;

 private:
  explicit Server(ServerOptions opts);
  void route(const httplib::Request& req, httplib::Response& res);
  void handleLocal(const httplib::Request& req, httplib::Response& res);
  void handleEvents(const httplib::Request& req, httplib::Response& res);
  void handleSPA(const httplib::Request& req, httplib::Response& res);
  bool authorized(const httplib::Request& req) const;
  bool hostAllowed(const httplib::Request& req) const;
  bool fromWindow(const httplib::Request& req) const;

  ServerOptions opts_;
  Broadcaster events_;
  std::unique_ptr<core::Client> client_;
  std::optional<std::string> indexHTML_;        // with the token
  std::optional<std::string> publicIndexHTML_;  // with an empty token
  MethodTable methods_;
  std::string expectedAuthorization_;
  int port_ = 0;
};

// Answers with {"error":M,"ok":false} and the status.
void writeErrJSON(httplib::Response& res, int status, std::string_view message);

}  // namespace velmora::localserver
