#pragma once
// An in-process HTTP server for broken peers: per path it serves bytes with
// honest ranges unless a fault is scripted, and records every request.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velmora::testing {

struct Fault {
  int status = 0;  // answer this status instead (body: statusBody)
  std::string statusBody;
  bool ignoreRange = false;                    // answer 200 with the whole body
  std::optional<size_t> dropAfterBytes;        // close the connection after this many body bytes
  std::chrono::milliseconds headerDelay{0};    // wait before sending headers
  std::chrono::milliseconds bodyDelay{0};      // wait before the body
  std::optional<std::string> contentRange;     // replace the Content-Range header value
  bool omitAcceptRanges = false;               // no "Accept-Ranges: bytes" on HEAD/GET
  bool omitContentLength = false;              // stream without a declared length
  std::map<std::string, std::string> headers;  // extra reply headers
  bool gzip = false;    // send the body gzip-compressed (Content-Encoding: gzip), asked or not
  bool silent = false;  // never answer; the request is held until the server stops
  // Pace the body at this many bytes per second (in pieces every 50 ms) from its first byte.
  std::optional<size_t> bytesPerSecond;
};

// A Fault with only the fields set touches, so a script of faults stays one
// line each: faultWith([](Fault& f) { f.status = 404; }).
template <class Fn>
Fault faultWith(Fn set) {
  Fault f;
  set(f);
  return f;
}

struct RecordedRequest {
  std::string method;
  std::string path;
  std::string query;
  httplib::Headers headers;
};

// The bytes of one GET the server handed to its connection: [first, first + sent).
struct ServedRange {
  std::string path;
  size_t first = 0;
  size_t sent = 0;
  int status = 0;
};

class FaultServer {
 public:
  // Listens on 127.0.0.1, a free port. A request declaring a body larger than
  // uploadLimit is answered 413 before its body is read, as size-limited
  // servers do.
  explicit FaultServer(size_t uploadLimit = std::numeric_limits<size_t>::max());
  ~FaultServer();
  FaultServer(const FaultServer&) = delete;
  FaultServer& operator=(const FaultServer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path) const;

  // Serves body at path (GET and HEAD, honest single ranges).
  void serve(const std::string& path, std::string body);
  // The same, as the given Content-Type (otherwise application/octet-stream).
  void serve(const std::string& path, std::string body, std::string contentType);
  // A redirect answered at path.
  void redirect(const std::string& path, const std::string& location, int status = 302);
  // Applies fault to the next `times` requests of path (times < 0: all of them).
  void fault(const std::string& path, Fault fault, int times = -1);

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requestsFor(const std::string& path) const;
  void clearRequests();
  // Every body served so far, in the order the requests arrived (a body
  // still being sent shows what has left so far).
  std::vector<ServedRange> served(const std::string& path) const;

 private:
  void handle(const httplib::Request& req, httplib::Response& res);

  mutable std::mutex mu_;
  std::map<std::string, std::string> bodies_;
  std::map<std::string, std::string> types_;
  std::map<std::string, std::pair<std::string, int>> redirects_;
  struct Scripted {
    Fault fault;
    int remaining;
  };
  std::map<std::string, std::vector<Scripted>> faults_;
  std::vector<RecordedRequest> requests_;
  struct Serving {
    ServedRange range;
    std::shared_ptr<std::atomic<size_t>> sent;
  };
  std::vector<Serving> served_;
  // Waits up to d unless the server stops first; false once it is stopping.
  bool pause(std::chrono::milliseconds d);
  std::condition_variable stopping_;
  bool stopped_ = false;
  httplib::Server http_;
  std::thread thread_;
  int port_ = 0;
};

// A loopback listener that never accepts and whose backlog is full, so a
// further connection attempt hangs in its handshake.
class FullBacklogListener {
 public:
  FullBacklogListener();
  ~FullBacklogListener();
  FullBacklogListener(const FullBacklogListener&) = delete;
  FullBacklogListener& operator=(const FullBacklogListener&) = delete;

  std::string url(const std::string& path) const;

 private:
  int listener_ = -1;
  std::vector<int> fillers_;
  int port_ = 0;
};

}  // namespace velmora::testing
