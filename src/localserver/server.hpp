#pragma once
// The loopback service: one route table in front of local methods, the event
// stream, the cloud proxy and the pages.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/client.hpp"
#include "localserver/broadcaster.hpp"
#include "localserver/deferred_calls.hpp"
#include "localserver/front_door.hpp"
#include "localserver/http_message.hpp"
#include "localserver/listener.hpp"
#include "localserver/method_table.hpp"
#include "localserver/page_tree.hpp"

namespace velmora::localserver {

// Name of the cookie that carries the window's per-run start-page secret.
inline constexpr const char* kWindowSecretCookie = "velmora_window";

// Largest bodies accepted: local method calls, and what the proxy forwards.
inline constexpr uint64_t kLocalBodyLimit = 1 << 20;
inline constexpr uint64_t kProxyBodyLimit = 8 << 20;

struct ServerOptions {
  std::string token;
  PageTree dist;
  std::string shellIdentifier;
  MethodTable extra;
  // Only requests carrying this secret (as the cookie above) get the start
  // page with the token; everyone else gets it with an empty token.
  std::string windowSecret;
  FrontDoorLimits limits;
  // Time source of the deferred-call registry (tests move it by hand).
  DeferredCalls::Clock callClock = std::chrono::steady_clock::now;
};

class Server : private RequestHandler {
 public:
  static std::unique_ptr<Server> New(ServerOptions opts);
  ~Server() override;

  // Serves the listener until stop(). Returns an error when serving ended
  // abnormally.
  core::Status serve(Listener& listener);
  // Any thread: ends every event stream, then stops serving; serve() returns
  // once the requests in progress have finished.
  void stop();
  // Open connections of the running front door (0 before serving).
  size_t connections() const;

  core::Client& client() { return *client_; }
  Broadcaster& events() { return events_; }
  DeferredCalls& deferredCalls() { return calls_; }
  // Random per run, so a page can tell a restarted host from the one that
  // accepted its calls.
  const std::string& instance() const { return instance_; }
  const std::optional<std::string>& indexHTML() const { return indexHTML_; }

  // The start page with the token script; nothing when index.html is unreadable.
  std::optional<std::string> buildInjectedIndex(std::string_view token) const;

 private:
  explicit Server(ServerOptions opts);
  Admission admit(const Request& head) override;
  void handle(const Request& req, Response& res) override;
  Response refusal(int status) override;

  void handleLocal(const Request& req, Response& res);
  void startDeferred(const Request& req, Response& res, const Handler& handler);
  void reapFinishedCalls();
  void handleEvents(const Request& req, Response& res);
  void handleSPA(const Request& req, Response& res);
  bool authorized(const Request& req) const;
  bool hostAllowed(const Request& req) const;
  bool fromWindow(const Request& req) const;

  ServerOptions opts_;
  Broadcaster events_;
  std::unique_ptr<core::Client> client_;
  std::optional<std::string> indexHTML_;        // with the token
  std::optional<std::string> publicIndexHTML_;  // with an empty token
  std::string contentSecurityPolicy_;
  MethodTable methods_;
  std::set<std::string, std::less<>> quickMethods_;
  std::string expectedAuthorization_;
  std::atomic<int> port_{0};

  DeferredCalls calls_;
  std::string instance_;
  struct CallThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> ended;
  };
  std::mutex callThreadsMu_;
  std::vector<CallThread> callThreads_;

  mutable std::mutex doorMu_;
  FrontDoor* door_ = nullptr;
  bool stopRequested_ = false;
};

// Answers with {"error":M,"ok":false} and the status.
void writeErrJSON(Response& res, int status, std::string_view message);

}  // namespace velmora::localserver
