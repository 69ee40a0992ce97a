/*
 * Answers HTTP requests from tables of bodies, redirects and scripted faults, and separately
 * offers a port where connecting hangs. Tests fill the tables from their own thread while library
 * workers run handle(), so mu_ guards the tables, the logs and the stop flag. handle() records the
 * request, copies what it needs under the lock, then builds the reply without it. Bodies go out
 * through a callback that runs after handle() has returned and reports its progress through an
 * atomic counter that served() reads.
 */
#include "support/fault_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "support/eventually.hpp"
#include "support/time_scale.hpp"

namespace velmora::testing {

namespace {

// "bytes=a-b" / "bytes=a-" / "bytes=-n" against size; false when absent or unusable.
bool parseRange(const std::string& header, size_t size, size_t& start, size_t& end) {
  if (header.rfind("bytes=", 0) != 0 || header.find(',') != std::string::npos) return false;
  std::string spec = header.substr(6);
  size_t dash = spec.find('-');
  if (dash == std::string::npos) return false;
  std::string a = spec.substr(0, dash), b = spec.substr(dash + 1);
  // A suffix range counts from the end: "bytes=-500" of 2000 bytes gives 1500 to 1999, and a
  // suffix longer than the body gives all of it.
  if (a.empty()) {
    size_t n = std::stoull(b);
    if (n == 0 || size == 0) return false;
    start = n >= size ? 0 : size - n;
    end = size - 1;
    return true;
  }
  start = std::stoull(a);
  // An end past the body is cut to the last byte. For an empty body size - 1 wraps around, but
  // start < size then fails, so the range is refused.
  end = b.empty() ? size - 1 : std::min<size_t>(std::stoull(b), size - 1);
  return start < size && start <= end;
}

}  // namespace

FaultServer::FaultServer(size_t uploadLimit) {
  http_.set_payload_max_length(uploadLimit);
  http_.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
    auto& r = const_cast<httplib::Request&>(req);
    r.ranges.clear();  // answered below, not by the library
    return httplib::Server::HandlerResponse::Unhandled;
  });
  auto h = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
  // The library sends HEAD requests to the Get handlers too, so handle() sees them and tells them
  // apart by method.
  http_.Get(".*", h);
  http_.Post(".*", h);
  http_.set_keep_alive_max_count(10000);
  // Ten ranges, their kept-alive connections and the requests that take
  // over from slow ones are all open at once: more than the default pool.
  http_.new_task_queue = [] { return new httplib::ThreadPool(48); };
  // Clients keep idle connections open; a short idle limit keeps stop() quick.
  http_.set_keep_alive_timeout(1);
  // Binding before the thread starts means port_ is final before any request can arrive or url()
  // can be called.
  port_ = http_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fault server: cannot bind");
  thread_ = std::thread([this] { http_.listen_after_bind(); });
  // The socket listens from the bind on, so a late loop only delays the first replies;
  // a loop that never starts shows as requests without answers.
  (void)eventually([this] { return http_.is_running(); }, budget(std::chrono::seconds(10)),
                   std::chrono::milliseconds(1));
}

FaultServer::~FaultServer() {
  {
    // Setting the flag under the lock keeps a waiter from missing the wake-up between its check
    // and its wait. Held and paced requests must be released before the join, since the listening
    // thread finishes only after its workers do.
    std::lock_guard lk(mu_);
    stopped_ = true;
  }
  stopping_.notify_all();
  http_.stop();
  thread_.join();
}

std::string FaultServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void FaultServer::serve(const std::string& path, std::string body) {
  std::lock_guard lk(mu_);
  bodies_[path] = std::move(body);
  // A path served again without a type falls back to the default instead of keeping its earlier
  // one.
  types_.erase(path);
}

void FaultServer::serve(const std::string& path, std::string body, std::string contentType) {
  std::lock_guard lk(mu_);
  bodies_[path] = std::move(body);
  types_[path] = std::move(contentType);
}

void FaultServer::redirect(const std::string& path, const std::string& location, int status) {
  std::lock_guard lk(mu_);
  redirects_[path] = {location, status};
}

void FaultServer::fault(const std::string& path, Fault f, int times) {
  std::lock_guard lk(mu_);
  // Faults on a path queue up: A with times 2 and then B with times 1 gives A, A, B and then
  // honest replies. A negative count never runs out, so anything queued behind it is not reached.
  faults_[path].push_back({std::move(f), times});
}

std::vector<RecordedRequest> FaultServer::requests() const {
  std::lock_guard lk(mu_);
  return requests_;
}

std::vector<RecordedRequest> FaultServer::requestsFor(const std::string& path) const {
  std::lock_guard lk(mu_);
  std::vector<RecordedRequest> out;
  for (const auto& r : requests_)
    if (r.path == path) out.push_back(r);
  return out;
}

void FaultServer::clearRequests() {
  std::lock_guard lk(mu_);
  requests_.clear();
}

std::vector<ServedRange> FaultServer::served(const std::string& path) const {
  std::lock_guard lk(mu_);
  std::vector<ServedRange> out;
  for (const auto& s : served_) {
    if (s.range.path != path) continue;
    ServedRange r = s.range;
    // The stored range keeps sent at 0; the live count is in the shared atomic, which the body
    // callback raises without taking mu_.
    r.sent = s.sent->load();
    out.push_back(r);
  }
  return out;
}

bool FaultServer::pause(std::chrono::milliseconds d) {
  std::unique_lock lk(mu_);
  // wait_for gives the value of stopped_ and lets go of mu_ while it waits, so other requests
  // carry on during a pause.
  return !stopping_.wait_for(lk, d, [&] { return stopped_; });
}

void FaultServer::handle(const httplib::Request& req, httplib::Response& res) {
  Fault f;
  std::string body;
  std::string type = "application/octet-stream";
  bool known = false;
  {
    std::lock_guard lk(mu_);
    RecordedRequest rec{req.method, req.path, "", {}};
    if (size_t q = req.target.find('?'); q != std::string::npos)
      rec.query = req.target.substr(q + 1);
    for (const auto& [k, v] : req.headers) {
      // The library adds these four entries itself; the client did not send them.
      if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT")
        continue;
      rec.headers.emplace(k, v);
    }
    requests_.push_back(std::move(rec));
    // Recorded as the client sent it, but the library must not compress on its own.
    const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
    // Redirects are looked up first, so a redirected request is recorded but uses up no scripted
    // fault.
    if (auto r = redirects_.find(req.path); r != redirects_.end()) {
      res.status = r->second.second;
      res.set_header("Location", r->second.first);
      return;
    }
    auto& list = faults_[req.path];
    if (!list.empty()) {
      f = list.front().fault;
      // The count drops for whatever request arrives, so a HEAD or a request for an unserved path
      // uses up a turn as well.
      if (list.front().remaining > 0 && --list.front().remaining == 0) list.erase(list.begin());
    }
    if (auto b = bodies_.find(req.path); b != bodies_.end()) {
      body = b->second;
      known = true;
    }
    if (auto t = types_.find(req.path); t != types_.end()) type = t->second;
  }
  if (f.silent) {
    std::unique_lock lk(mu_);
    stopping_.wait(lk, [&] { return stopped_; });
    return;
  }
  if (f.headerDelay.count() > 0) std::this_thread::sleep_for(f.headerDelay);
  for (const auto& [k, v] : f.headers) res.set_header(k, v);
  if (f.status != 0) {
    res.status = f.status;
    res.set_content(f.statusBody, "text/plain");
    return;
  }
  if (!known) {
    res.status = 404;
    res.set_content("not found", "text/plain");
    return;
  }
  if (!f.omitAcceptRanges) res.set_header("Accept-Ranges", "bytes");
  size_t start = 0, end = body.empty() ? 0 : body.size() - 1;
  std::string range = req.get_header_value("Range");
  bool partial = !f.ignoreRange && !range.empty() && parseRange(range, body.size(), start, end);
  // A Range header that parseRange refuses gets 416, whether it is malformed, lists several ranges
  // or starts past the end.
  if (!f.ignoreRange && !range.empty() && !partial) {
    res.status = 416;
    res.set_header("Content-Range", fmt::format("bytes */{}", body.size()));
    return;
  }
  // Both ends are inclusive: "bytes=2-5" of a 10-byte body sends 4 bytes and the header "bytes
  // 2-5/10".
  std::string slice = partial ? body.substr(start, end - start + 1) : body;
  // Compression comes after slicing, so Content-Range still counts plain bytes, while the drop
  // limit, the pacing and the sent count apply to compressed ones.
  if (f.gzip) {
    std::string packed;
    httplib::detail::gzip_compressor().compress(slice.data(), slice.size(), true,
                                                [&](const char* data, size_t n) {
                                                  packed.append(data, n);
                                                  return true;
                                                });
    slice = std::move(packed);
    res.set_header("Content-Encoding", "gzip");
  }
  res.status = partial ? 206 : 200;
  if (partial)
    res.set_header("Content-Range", fmt::format("bytes {}-{}/{}", start, end, body.size()));
  if (f.contentRange) {
    // set_header adds a further entry rather than replacing one, so the honest value must be
    // removed first.
    res.headers.erase("Content-Range");
    res.set_header("Content-Range", *f.contentRange);
  }
  if (req.method == "HEAD") {
    res.set_header("Content-Length", std::to_string(slice.size()));
    return;
  }
  // The callback outlives this call, so it shares ownership of the bytes and of the counter.
  auto data = std::make_shared<std::string>(std::move(slice));
  auto sent = std::make_shared<std::atomic<size_t>>(0);
  {
    std::lock_guard lk(mu_);
    served_.push_back({ServedRange{req.path, start, 0, res.status}, sent});
  }
  const size_t limit = f.dropAfterBytes.value_or(data->size());
  const auto bodyDelay = f.bodyDelay;
  const size_t paced = f.bytesPerSecond.value_or(0);
  auto writeSome = [this, data, limit, bodyDelay, paced, sent](size_t offset,
                                                               httplib::DataSink& sink) {
    if (offset == 0 && bodyDelay.count() > 0) std::this_thread::sleep_for(bodyDelay);
    if (offset >= limit) return false;  // drop the connection here
    // Pieces are at most 64 KiB and stop exactly at the limit: 100000 bytes dropped after 70000 go
    // out as 65536 and 4464, and the next call ends the connection.
    size_t n = std::min<size_t>(64 * 1024, std::min(limit, data->size()) - offset);
    if (paced > 0) {
      if (!pause(std::chrono::milliseconds(50))) return false;
      // A 50 ms piece is a twentieth of a second's worth: 1000 bytes per second gives 50. The
      // minimum of 1 keeps rates below 20 moving.
      n = std::min(n, std::max<size_t>(1, paced / 20));
    }
    if (!sink.write(data->data() + offset, n)) return false;
    *sent += n;
    return true;
  };
  if (f.omitContentLength) {
    res.set_chunked_content_provider(
        type, [data, limit, writeSome](size_t offset, httplib::DataSink& sink) {
          // Without a declared length the callback itself must signal the end. A body with a lower
          // drop limit never gets here, so its chunked stream breaks off without the final chunk.
          if (offset >= data->size() && limit >= data->size()) {
            sink.done();
            return true;
          }
          return writeSome(offset, sink);
        });
  } else {
    // The full size is declared even when a drop limit is lower, so the client can tell that the
    // body was cut short.
    res.set_content_provider(data->size(), type,
                             [writeSome](size_t offset, size_t, httplib::DataSink& sink) {
                               return writeSome(offset, sink);
                             });
  }
}

FullBacklogListener::FullBacklogListener() {
  listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // Port 0 in the zeroed address lets the kernel choose, and getsockname writes the chosen port
  // back into addr for the connects below.
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::listen(listener_, 0) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("full backlog listener: cannot listen");
  port_ = ntohs(addr.sin_port);
  // Connections nobody accepts fill the queue; once one no longer completes
  // its handshake the kernel drops every further attempt.
  for (int i = 0; i < 64; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    // Each socket stays open until the destructor, because closing it could free its place in the
    // queue.
    fillers_.push_back(fd);
    ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    pollfd p{fd, POLLOUT, 0};
    // A connect that completes or fails wakes poll, so 200 ms of nothing means this handshake is
    // stuck and the queue is full.
    if (::poll(&p, 1, 200) == 0) return;
  }
  throw std::runtime_error("full backlog listener: the queue never filled");
}

FullBacklogListener::~FullBacklogListener() {
  for (int fd : fillers_) ::close(fd);
  if (listener_ >= 0) ::close(listener_);
}

std::string FullBacklogListener::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace velmora::testing
