#pragma once
// The loopback service: one route table in front of local methods, the event
// stream, the cloud proxy and the pages.
#include <atomic>
#include <deque>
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
#include "localserver/in_flight_cap.hpp"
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
  // The cloud's reply head must arrive within this, or the page gets 504.
  std::chrono::milliseconds proxyHeadTimeout{30000};
  // Proxied requests in flight at once, for the window's and for everyone
  // else's each; more are answered 503, so other programs cannot take the
  // window's share.
  size_t maxProxyInFlight = 64;
  // Event streams open at once; a newer one ends the oldest (the pages hold
  // one and open it again after a break), so streams never fill the door.
  size_t maxEventStreams = 32;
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
  // Bytes the front door holds for bodies of untrusted requests now.
  uint64_t bodyBytesHeld() const;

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
  void handle(Request& req, Response& res) override;
  Response refusal(int status) override;

  void handleLocal(const Request& req, Response& res);
  void startDeferred(const Request& req, Response& res, const Handler& handler);
  void reapFinishedCalls();
  void handleEvents(const Request& req, Response& res);
  // Counts a new stream in, ending the oldest ones beyond the limit.
  void enrolStream(const std::shared_ptr<SubscriberQueue>& queue);
  void handleSPA(const Request& req, Response& res);
  bool authorized(const Request& req) const;
  bool hostAllowed(const Request& req) const;
  bool fromWindow(const Request& req) const;
  // Carries the token or the window's cookie.
  bool trusted(const Request& req) const;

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
  InFlightCap windowProxied_;
  InFlightCap otherProxied_;
  std::mutex streamsMu_;
  std::deque<std::weak_ptr<SubscriberQueue>> streams_;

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
