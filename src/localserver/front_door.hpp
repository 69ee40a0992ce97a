#pragma once
// The loopback service's HTTP/1.1 front door. One event loop reads request
// heads for every connection, so an idle keep-alive connection costs no
// thread and no wake-ups; a request whose head is admitted has its body read
// (within a limit) and is then served on a thread of its own, because local
// methods block for as long as their work lasts.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "localserver/http_message.hpp"
#include "localserver/listener.hpp"

namespace velmora::localserver {

struct Admission {
  // Answered at once; the body is never read and the connection closes.
  std::optional<Response> refusal;
  // Otherwise the largest body accepted (a larger one is answered 413).
  uint64_t bodyLimit = 0;
  // Answered on the event loop itself: only for handlers that never block
  // and never stream (pages, a version query), which then cost no thread
  // hand-off.
  bool quick = false;
  // The request carries the window's own credential. Such requests may use
  // the reserved connections, are not held to the shared body budget, and
  // their idle connections are the last to be closed for a newcomer.
  bool trusted = false;
  // Kept until the request has been answered (or refused, or cut off): a
  // place the handler counts requests in flight by.
  std::shared_ptr<void> hold;
};

class RequestHandler {
 public:
  virtual ~RequestHandler() = default;
  // Decides from the request head alone (the body is still empty).
  virtual Admission admit(const Request& head) = 0;
  // Serves an admitted request on its own thread; it may take the body.
  virtual void handle(Request& req, Response& res) = 0;
  // The reply for what the front door refuses itself: 400 (malformed),
  // 413 (body too large), 431 (head too large), 500 (handler failed),
  // 503 (no room: the body budget or the reserved connections).
  virtual Response refusal(int status) = 0;
};

struct FrontDoorLimits {
  // Beyond this many open connections a new one takes the place of an idle
  // one, picked fairly: the longest-idle connection of the client holding
  // the most idle connections (the window counts as one client, any other
  // address as another), never one of the window's while another client's is
  // idle. When none is idle it goes to the reserve, whose connections serve
  // trusted requests only (others are answered 503), or is closed at once.
  size_t maxConnections = 512;
  size_t reservedConnections = 64;
  size_t maxHeaderBytes = 64 * 1024;
  size_t maxHeaderFields = 100;
  // Waiting for the next request head on a kept-alive connection.
  std::chrono::milliseconds idleTimeout{30000};
  // Reading an admitted request's body: at most this long in all, and,
  // after the grace time, at no less than the rate on average, so a body
  // that trickles loses its connection within seconds.
  std::chrono::milliseconds bodyTimeout{60000};
  std::chrono::milliseconds bodyGrace{3000};
  uint64_t minBodyBytesPerSecond = 256 * 1024;
  // Bytes held at once by the bodies of requests that are not trusted, from
  // their admission until they are answered; a request whose declared body
  // does not fit is answered 503 from its head, a chunked one once it grows
  // beyond what is left.
  uint64_t bodyBudget = 16 << 20;
  // A page that stops reading its reply for this long loses the connection.
  std::chrono::milliseconds writeStall{60000};
};

class FrontDoor {
 public:
  FrontDoor(Listener listener, RequestHandler& handler, FrontDoorLimits limits = {});
  ~FrontDoor();
  FrontDoor(const FrontDoor&) = delete;
  FrontDoor& operator=(const FrontDoor&) = delete;

  // Serves until stop(); returns once every request thread has finished.
  void run();
  // Any thread: stops accepting, closes idle connections and cuts the ones
  // being answered, so replies blocked on a page end at once.
  void stop();
  // Open connections (the event loop's count; for tests and benchmarks).
  size_t connections() const;
  // Bytes charged to the body budget now (for tests and benchmarks).
  uint64_t bodyBytesHeld() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace velmora::localserver
