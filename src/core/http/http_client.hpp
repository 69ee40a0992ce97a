#pragma once
// The one HTTP client of the process. Each purpose (downloads, probes, the
// cloud) owns one client and so one connection cache; every exchange is
// driven by curlDrive, so a cancelled context stops it at once, even while
// it connects or waits for a silent server.
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "core/context/context.hpp"
#include "core/errors/error.hpp"
#include "core/http/http_outcome.hpp"
#include "core/http/http_request.hpp"

namespace velmora::core {

class CurlShare;

// Called once, when the final response's headers are complete; false ends
// the exchange before its body (kind StoppedByCaller).
using HttpHeadCallback = std::function<bool(const HttpResponseHead&)>;
// Called for each piece of the body; an error ends the exchange (kind
// BodySink, error as given).
using HttpBodySink = std::function<Status(std::string_view piece)>;

class HttpClient {
 public:
  // keepConnections false: every exchange opens its own connections.
  explicit HttpClient(bool keepConnections = true);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Runs the exchange to its end on the calling thread. A fault thrown by a
  // callback is raised again here once the exchange is over.
  HttpOutcome send(const Context& ctx, const HttpRequest& req, const HttpHeadCallback& onHead = {},
                   const HttpBodySink& sink = {}) const;

  // Drops the kept-alive connections; exchanges running now finish on theirs.
  void closeIdleConnections();

 private:
  std::shared_ptr<CurlShare> connections() const;

  const bool keepConnections_;
  mutable std::mutex mu_;
  std::shared_ptr<CurlShare> share_;
};

}  // namespace velmora::core
