#include "localserver/front_door.hpp"

#include <algorithm>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <functional>
#include <limits>
#include <list>
#include <map>
#include <mutex>

#include "core/logging/log.hpp"
#include "core/util/text.hpp"
#include "localserver/in_flight_cap.hpp"
#include "localserver/listening_socket.hpp"
#include "localserver/reply_writer.hpp"
#include "localserver/worker_pool.hpp"
#include "platform/socket_io.hpp"

namespace velmora::localserver {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long a refused request's remaining upload is read and dropped before
// the connection closes: closing with unread bytes would reset the
// connection and could take the refusal with it.
constexpr auto kLingerTime = 500ms;
// After a failed accept (out of descriptors) the loop pauses before retrying.
constexpr auto kAcceptRetry = 50ms;

class Connection;

// A request body read into a string. Unlike the library's string body it
// reserves nothing from the declared length: the head is judged before any
// memory is spent on the body, and the parser's body limit caps the rest.
// Room beyond what was reserved is asked of grow (when set) first, so the
// bytes a body holds are always those charged for it.
struct RequestBody {
  struct value_type {
    std::string data;
    uint64_t limit = std::numeric_limits<uint64_t>::max();
    std::function<bool(uint64_t capacity)> grow;
  };

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>&, value_type& body) : body_(body) {}
    void init(const boost::optional<std::uint64_t>&, boost::system::error_code& ec) { ec = {}; }
    template <class ConstBufferSequence>
    size_t put(const ConstBufferSequence& buffers, boost::system::error_code& ec) {
      ec = {};
      const uint64_t need = body_.data.size() + asio::buffer_size(buffers);
      if (need > body_.data.capacity()) {
        uint64_t room =
            std::max<uint64_t>(need, std::min<uint64_t>(body_.data.capacity() * 2, body_.limit));
        if (body_.grow && !body_.grow(room)) {
          ec = boost::system::errc::make_error_code(boost::system::errc::no_buffer_space);
          return 0;
        }
        body_.data.reserve(static_cast<size_t>(room));
      }
      size_t n = 0;
      for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers);
           ++it) {
        asio::const_buffer b = *it;
        body_.data.append(static_cast<const char*>(b.data()), b.size());
        n += b.size();
      }
      return n;
    }
    void finish(boost::system::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };
};

enum Pool { kOrdinary = 0, kReserve = 1 };

// The idle connections of the window share this client key; any other
// client is known by its address.
const std::string kWindowClient = "window";

}  // namespace

struct FrontDoor::State : std::enable_shared_from_this<FrontDoor::State> {
  State(Listener l, RequestHandler& h, FrontDoorLimits lim)
      : listening(std::move(l.socket)), io(listening->io), handler(h), limits(lim) {}

  std::shared_ptr<ListeningSocket> listening;
  asio::io_context& io;
  RequestHandler& handler;
  FrontDoorLimits limits;
  WorkerPool workers;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> keepRunning;
  asio::steady_timer acceptPause{io};

  // Event-loop thread only.
  std::list<Connection*> open;
  size_t inPool[2] = {0, 0};
  // Connections waiting for a request head, per pool and client, each list
  // in the order they became idle.
  std::map<std::string, std::list<Connection*>> idle[2];
  bool stopping = false;

  std::atomic<size_t> openCount{0};
  std::atomic<bool> stopRequested{false};
  // Bytes charged to the bodies of requests that are not trusted.
  std::atomic<uint64_t> bodyBytesHeld{0};

  void accept();
  void onAccepted(const boost::system::error_code& ec, tcp::socket socket);
  bool evictIdle(Pool pool, bool spareWindow);
  bool chargeBody(uint64_t bytes);
  void beginStop();
  void maybeFinished();
};

namespace {

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(const std::shared_ptr<FrontDoor::State>& st, tcp::socket s, Pool pool)
      : st_(st), socket_(std::move(s)), timer_(st->io), pool_(pool) {}

  void start() {
    boost::system::error_code ec;
    socket_.set_option(tcp::no_delay(true), ec);
    auto remote = socket_.remote_endpoint(ec);
    if (!ec) {
      remoteAddr_ = remote.address().to_string();
      remotePort_ = remote.port();
    }
    st_->open.push_front(this);
    where_ = st_->open.begin();
    ++st_->inPool[pool_];
    ++st_->openCount;
    readHead();
  }

  // Event-loop thread. A connection being answered is cut instead: its
  // request thread fails, hands it back, and it closes then.
  void close() {
    if (closed_) return;
    if (busy_) {
      platform::shutdownSocket(socket_.native_handle());
      return;
    }
    closed_ = true;
    leaveIdle();
    disarmTimer();
    boost::system::error_code ec;
    socket_.close(ec);
    // The parser may still be in use by the read being aborted; it goes
    // with the connection, moments later.
    releaseBody();
    st_->open.erase(where_);
    --st_->inPool[pool_];
    --st_->openCount;
    st_->maybeFinished();
  }

 private:
  // A wait that expired just as its operation finished may still run after
  // cancel(); the generation tells it that it is stale.
  void armTimer(std::chrono::milliseconds limit) {
    timer_.expires_after(limit);
    timer_.async_wait(
        [self = shared_from_this(), gen = ++timerGen_](const boost::system::error_code& ec) {
          if (!ec && gen == self->timerGen_) self->close();
        });
  }
  void disarmTimer() {
    ++timerGen_;
    timer_.cancel();
  }

  void enterIdle() {
    idleClient_ = trusted_ ? kWindowClient : remoteAddr_;
    auto& list = st_->idle[pool_][idleClient_];
    idleAt_ = list.insert(list.end(), this);
    idle_ = true;
  }
  void leaveIdle() {
    if (!idle_) return;
    idle_ = false;
    auto group = st_->idle[pool_].find(idleClient_);
    group->second.erase(idleAt_);
    if (group->second.empty()) st_->idle[pool_].erase(group);
  }

  // Body bytes of an untrusted request are charged before they are held.
  bool chargeTo(uint64_t bytes) {
    if (bytes <= charged_) return true;
    if (!st_->chargeBody(bytes - charged_)) return false;
    charged_ = bytes;
    return true;
  }
  // What a request holds until it has been answered: its body's charge and
  // the handler's place.
  void releaseBody() {
    hold_.reset();
    if (charged_ == 0) return;
    st_->bodyBytesHeld -= charged_;
    charged_ = 0;
  }

  void readHead() {
    busy_ = false;
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(st_->limits.maxHeaderBytes));
    // The declared length is judged after admission, not by the parser.
    // (An empty limit would compare as exceeded by every length.)
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    enterIdle();
    armTimer(st_->limits.idleTimeout);
    http::async_read_header(socket_, buffer_, *parser_,
                            [self = shared_from_this()](const boost::system::error_code& ec,
                                                        size_t) { self->onHead(ec); });
  }

  void onHead(const boost::system::error_code& ec) {
    disarmTimer();
    if (closed_) return;
    leaveIdle();
    if (ec) {
      if (ec == http::error::header_limit)
        refuse(st_->handler.refusal(431));
      else if (&ec.category() == &http::make_error_code(http::error::bad_target).category() &&
               ec != http::error::end_of_stream && ec != http::error::partial_message)
        refuse(st_->handler.refusal(400));
      else
        close();
      return;
    }
    const auto& msg = parser_->get();
    size_t fields = 0;
    for (auto it = msg.begin(); it != msg.end(); ++it) ++fields;
    if (fields > st_->limits.maxHeaderFields) {
      refuse(st_->handler.refusal(431));
      return;
    }
    req_ = Request{};
    req_.method = std::string(msg.method_string());
    req_.target = std::string(msg.target());
    auto path = percentDecode(req_.rawPath());
    if (req_.target.empty() || req_.target.front() != '/' || !path) {
      refuse(st_->handler.refusal(400));
      return;
    }
    req_.path = std::move(*path);
    for (const auto& f : msg)
      req_.headers.emplace(std::string(f.name_string()), std::string(f.value()));
    req_.remoteAddr = remoteAddr_;
    req_.remotePort = remotePort_;
    keepAlive_ = msg.keep_alive();
    http11_ = msg.version() >= 11;

    Admission admission;
    try {
      admission = st_->handler.admit(req_);
    } catch (const std::exception& e) {
      core::Logf("[local] 请求处理异常: {}", e.what());
      admission.refusal = st_->handler.refusal(500);
    }
    if (admission.refusal) {
      refuse(std::move(*admission.refusal));
      return;
    }
    trusted_ = admission.trusted;
    hold_ = std::move(admission.hold);
    if (pool_ == kReserve && !trusted_) {
      refuse(st_->handler.refusal(503));
      return;
    }
    quick_ = admission.quick;
    auto declared = parser_->content_length();
    if (declared && *declared > admission.bodyLimit) {
      refuse(st_->handler.refusal(413));
      return;
    }
    parser_->body_limit(admission.bodyLimit);
    if (parser_->is_done()) {
      onBody({});
      return;
    }
    auto& body = parser_->get().body();
    body.limit = admission.bodyLimit;
    if (!trusted_) {
      if (declared && !chargeTo(*declared)) {
        refuse(st_->handler.refusal(503));
        return;
      }
      body.grow = [this](uint64_t capacity) { return chargeTo(capacity); };
    }
    if (declared) body.data.reserve(static_cast<size_t>(*declared));
    if (core::equalFoldASCII(core::trimSpace(req_.header("Expect")), "100-continue")) {
      static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      asio::async_write(socket_, asio::buffer(kContinue),
                        [self = shared_from_this()](const boost::system::error_code& ec, size_t) {
                          if (ec) return self->close();
                          self->readBody();
                        });
      return;
    }
    readBody();
  }

  void readBody() {
    if (closed_) return;
    bodyStart_ = Clock::now();
    watchBody();
    http::async_read(socket_, buffer_, *parser_,
                     [self = shared_from_this()](const boost::system::error_code& ec, size_t) {
                       self->onBody(ec);
                     });
  }

  // Closes the connection once its body is behind the pace it owes: the
  // whole time limit, or the grace time plus what has arrived at the
  // least rate. Otherwise looks again when the bytes so far are used up.
  void watchBody() {
    if (closed_ || !parser_) return;
    const auto& lim = st_->limits;
    auto due = bodyStart_ + lim.bodyTimeout;
    if (lim.minBodyBytesPerSecond > 0) {
      uint64_t got = parser_->get().body().data.size();
      auto earned = std::chrono::milliseconds(got * 1000 / lim.minBodyBytesPerSecond);
      due = std::min(due, bodyStart_ + lim.bodyGrace + earned);
    }
    if (due <= Clock::now()) {
      close();
      return;
    }
    timer_.expires_at(due + 1ms);
    timer_.async_wait(
        [self = shared_from_this(), gen = ++timerGen_](const boost::system::error_code& ec) {
          if (!ec && gen == self->timerGen_) self->watchBody();
        });
  }

  void onBody(const boost::system::error_code& ec) {
    disarmTimer();
    if (closed_) return;
    if (ec == http::error::body_limit) {
      refuse(st_->handler.refusal(413));
      return;
    }
    if (ec == boost::system::errc::no_buffer_space) {
      refuse(st_->handler.refusal(503));
      return;
    }
    if (ec) {
      close();
      return;
    }
    req_.body = std::move(parser_->get().body().data);
    parser_.reset();
    if (st_->stopping) {
      close();
      return;
    }
    if (quick_) {
      serveHere();
      return;
    }
    busy_ = true;
    req_.peerGone = [fd = socket_.native_handle()] {
      return platform::peerClosed(fd, std::chrono::milliseconds(0));
    };
    st_->workers.submit([self = shared_from_this()] { self->serve(); });
  }

  // On the request's own thread: the socket belongs to it until it posts
  // back to the event loop.
  void serve() {
    const bool keep = keepAlive_ && !st_->stopRequested.load();
    bool ok = false;
    {
      Response res;
      try {
        st_->handler.handle(req_, res);
      } catch (const std::exception& e) {
        core::Logf("[local] 请求处理异常: {}", e.what());
        res = st_->handler.refusal(500);
      }
      ReplyFraming framing{req_.method == "HEAD", http11_, keep};
      ok = writeReply(socket_.native_handle(), res, framing, st_->limits.writeStall);
    }
    // The reply, and with it whatever the handler did with the body, is gone.
    req_ = Request{};
    releaseBody();
    asio::post(st_->io, [self = shared_from_this(), again = ok && keep] {
      self->busy_ = false;
      if (again && !self->st_->stopping)
        self->readHead();
      else
        self->close();
    });
  }

  // On the event loop: the handler is known not to block.
  void serveHere() {
    Response res;
    try {
      st_->handler.handle(req_, res);
      if (res.stream) throw std::logic_error("a quick route answered with a stream");
    } catch (const std::exception& e) {
      core::Logf("[local] 请求处理异常: {}", e.what());
      res = st_->handler.refusal(500);
    }
    const bool keep = keepAlive_;
    auto text = std::make_shared<std::string>(
        serializeReply(res, ReplyFraming{req_.method == "HEAD", http11_, keep}));
    req_ = Request{};
    releaseBody();
    asio::async_write(
        socket_, asio::buffer(*text),
        [self = shared_from_this(), text, keep](const boost::system::error_code& ec, size_t) {
          if (ec || !keep || self->st_->stopping) return self->close();
          self->readHead();
        });
  }

  // Answers without reading the body, then closes.
  void refuse(Response res) {
    parser_.reset();
    releaseBody();
    auto text = std::make_shared<std::string>(
        serializeReply(res, ReplyFraming{req_.method == "HEAD", true, false}));
    asio::async_write(
        socket_, asio::buffer(*text),
        [self = shared_from_this(), text](const boost::system::error_code& ec, size_t) {
          if (ec) return self->close();
          self->linger();
        });
  }

  void linger() {
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    armTimer(std::chrono::duration_cast<std::chrono::milliseconds>(kLingerTime));
    drain();
  }

  void drain() {
    if (closed_) return;
    if (!scratch_) scratch_ = std::make_unique<std::array<char, 16384>>();
    socket_.async_read_some(
        asio::buffer(*scratch_),
        [self = shared_from_this()](const boost::system::error_code& ec, size_t) {
          if (ec) return self->close();
          self->drain();
        });
  }

  std::shared_ptr<FrontDoor::State> st_;
  tcp::socket socket_;
  asio::steady_timer timer_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<RequestBody>> parser_;
  std::unique_ptr<std::array<char, 16384>> scratch_;
  Request req_;
  bool keepAlive_ = true;
  bool http11_ = true;
  bool quick_ = false;
  bool trusted_ = false;
  std::string remoteAddr_;
  int remotePort_ = 0;
  const Pool pool_;
  std::list<Connection*>::iterator where_;
  bool idle_ = false;
  std::string idleClient_;
  std::list<Connection*>::iterator idleAt_;
  uint64_t charged_ = 0;
  std::shared_ptr<void> hold_;
  Clock::time_point bodyStart_;
  unsigned timerGen_ = 0;
  bool busy_ = false;
  bool closed_ = false;
};

}  // namespace

void FrontDoor::State::accept() {
  if (stopping) return;
  listening->acceptor.async_accept(
      [self = this](const boost::system::error_code& ec, tcp::socket s) {
        self->onAccepted(ec, std::move(s));
      });
}

void FrontDoor::State::onAccepted(const boost::system::error_code& ec, tcp::socket socket) {
  if (stopping) return;
  if (ec) {
    // Out of descriptors or a connection that died in the backlog: pause so
    // a persistent failure does not spin the loop.
    acceptPause.expires_after(kAcceptRetry);
    acceptPause.async_wait([this](const boost::system::error_code& e) {
      if (!e) accept();
    });
    return;
  }
  platform::keepFromChildren(socket.native_handle());
  // An unknown newcomer first takes the place of another client's idle
  // connection; the window's own idle connections are spared for as long as
  // the reserve has room.
  std::optional<Pool> pool;
  if (inPool[kOrdinary] < limits.maxConnections || evictIdle(kOrdinary, true))
    pool = kOrdinary;
  else if (inPool[kReserve] < limits.reservedConnections || evictIdle(kReserve, false))
    pool = kReserve;
  if (!pool) {
    boost::system::error_code ignored;
    socket.close(ignored);
  } else {
    std::make_shared<Connection>(shared_from_this(), std::move(socket), *pool)->start();
  }
  accept();
}

// Closes the longest-idle connection of the client with the most idle
// connections in the pool, so a client that keeps opening connections
// closes its own; false when there is none (every connection is busy).
bool FrontDoor::State::evictIdle(Pool pool, bool spareWindow) {
  const std::list<Connection*>* most = nullptr;
  for (const auto& [client, list] : idle[pool]) {
    if (spareWindow && client == kWindowClient) continue;
    if (!most || list.size() > most->size()) most = &list;
  }
  if (!most) return false;
  most->front()->close();
  return true;
}

bool FrontDoor::State::chargeBody(uint64_t bytes) {
  return tryAddWithin<uint64_t>(bodyBytesHeld, bytes, limits.bodyBudget);
}

void FrontDoor::State::beginStop() {
  stopping = true;
  boost::system::error_code ignored;
  listening->acceptor.close(ignored);
  acceptPause.cancel();
  std::list<Connection*> all = open;
  for (Connection* c : all) c->close();
  maybeFinished();
}

void FrontDoor::State::maybeFinished() {
  if (stopping && open.empty()) keepRunning.reset();
}

FrontDoor::FrontDoor(Listener listener, RequestHandler& handler, FrontDoorLimits limits)
    : state_(std::make_shared<State>(std::move(listener), handler, limits)) {}

FrontDoor::~FrontDoor() = default;

void FrontDoor::run() {
  State& st = *state_;
  st.keepRunning.emplace(st.io.get_executor());
  asio::post(st.io, [&st] {
    if (st.stopRequested.load())
      st.beginStop();
    else
      st.accept();
  });
  st.io.run();
  st.workers.waitIdle();
  // Handlers still queued hold connections; running them down releases them.
  st.io.restart();
  st.io.poll();
}

void FrontDoor::stop() {
  State& st = *state_;
  st.stopRequested = true;
  asio::post(st.io, [&st] {
    if (!st.stopping) st.beginStop();
  });
}

size_t FrontDoor::connections() const {
  return state_->openCount.load();
}

uint64_t FrontDoor::bodyBytesHeld() const {
  return state_->bodyBytesHeld.load();
}

}  // namespace velmora::localserver
