/*
 * Runs each exchange on a fresh easy handle, attached to a shared connection cache when the client
 * keeps connections. The mutex guards only the pointer to that cache, so exchanges do not hold it
 * while they transfer.
 */
#include "core/http/http_client.hpp"

#include <utility>

#include "core/http/curl_share.hpp"
#include "core/http/curl_support.hpp"
#include "core/http/http_transfer.hpp"

namespace velmora::core {

HttpClient::HttpClient(bool keepConnections) : keepConnections_(keepConnections) {
  if (keepConnections_) share_ = std::make_shared<CurlShare>();
}

HttpClient::~HttpClient() = default;

// Returns an owning copy, which keeps the cache alive for an exchange even if it is swapped out
// meanwhile.
std::shared_ptr<CurlShare> HttpClient::connections() const {
  std::lock_guard lk(mu_);
  return share_;
}

HttpOutcome HttpClient::send(const Context& ctx, const HttpRequest& req,
                             const HttpHeadCallback& onHead, const HttpBodySink& sink) const {
  // Declared before the handle: the cache must outlive the handle using it.
  std::shared_ptr<CurlShare> share = connections();
  CurlEasy easy = newCurlEasy();
  if (!easy) {
    HttpOutcome out;
    out.kind = HttpErrorKind::Transport;
    out.error = Error::make("curl_easy_init failed");
    return out;
  }
  if (share) share->attach(easy.get());
  return runHttpTransfer(easy.get(), ctx, req, onHead, sink);
}

// The old cache is held outside the locked block, so its connections are never closed under the
// mutex.
void HttpClient::closeIdleConnections() {
  if (!keepConnections_) return;
  auto fresh = std::make_shared<CurlShare>();
  std::shared_ptr<CurlShare> old;
  {
    std::lock_guard lk(mu_);
    old = std::exchange(share_, std::move(fresh));
  }
  // old closes its connections when the last exchange using it ends.
}

}  // namespace velmora::core
