#include "localserver/proxy.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "core/cloud/api_base.hpp"
#include "core/cloud/api_request.hpp"
#include "core/http/http_client.hpp"
#include "core/logging/log.hpp"
#include "core/util/text.hpp"
#include "localserver/json_text.hpp"

namespace velmora::localserver {

namespace {

using namespace std::chrono_literals;

// One forwarded request: the cloud client runs it on a thread of its own and
// hands the reply to the serving thread piece by piece.
struct Exchange {
  static constexpr size_t kMaxBuffered = 1 << 20;

  core::Context ctx = core::Context::withCancel(core::Context::background());
  std::mutex mu;
  std::condition_variable cv;
  bool headersDone = false;
  bool finished = false;
  bool aborted = false;
  std::optional<core::Error> error;
  core::HttpErrorKind kind = core::HttpErrorKind::None;
  int status = 0;
  Headers headers;
  std::deque<std::string> chunks;
  size_t buffered = 0;
  std::thread worker;

  bool onHead(const core::HttpResponseHead& head) {
    std::lock_guard lk(mu);
    status = head.status;
    for (const auto& [k, v] : head.headers.fields) headers.emplace(k, v);
    headersDone = true;
    cv.notify_all();
    return !aborted;
  }

  // Holds the cloud back while the page reads slower than it sends.
  core::Status onPiece(std::string_view piece) {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return aborted || buffered < kMaxBuffered; });
    if (aborted) return core::fail(core::errCancelled());
    chunks.emplace_back(piece);
    buffered += piece.size();
    cv.notify_all();
    return {};
  }

  void finish(const core::HttpOutcome& out) {
    std::lock_guard lk(mu);
    if (!out.ok() && out.kind != core::HttpErrorKind::StoppedByCaller) error = out.error;
    kind = out.kind;
    finished = true;
    cv.notify_all();
  }

  void stop() {
    {
      std::lock_guard lk(mu);
      aborted = true;
    }
    cv.notify_all();
    ctx.cancel();
    if (worker.joinable()) worker.join();
  }
};

// Ends the transfer when the last holder lets go: the request's thread does
// not leave while the transfer can still touch the exchange.
struct ExchangeOwner {
  explicit ExchangeOwner(std::shared_ptr<Exchange> e) : ex(std::move(e)) {}
  ExchangeOwner(const ExchangeOwner&) = delete;
  ExchangeOwner& operator=(const ExchangeOwner&) = delete;
  ~ExchangeOwner() { ex->stop(); }
  std::shared_ptr<Exchange> ex;
};

std::mutex gProxyCacheMu;
std::map<std::string, std::optional<ProxyTarget>> gProxyCache;

std::optional<ProxyTarget> proxyFor(const std::string& base) {
  std::lock_guard lk(gProxyCacheMu);
  auto it = gProxyCache.find(base);
  if (it != gProxyCache.end()) return it->second;
  auto target = parseProxyBase(base);
  gProxyCache.emplace(base, target);
  return target;
}

void failWith502(Response& res, const std::string& why) {
  core::Logf("http: proxy error: {}", why);
  res.status = 502;
  res.body.clear();
}

// What goes to the cloud, or nothing when res already holds the answer.
std::optional<core::HttpRequest> planUpstream(Request& req, Response& res,
                                              std::chrono::milliseconds headTimeout) {
  auto target = proxyFor(core::apiBase());
  if (!target) {
    failWith502(res, "unsupported protocol scheme or malformed API base");
    return std::nullopt;
  }
  // Dot segments are resolved here, before libcurl would, so a path cannot
  // climb out of the proxied trees.
  std::optional<std::string> upstreamPath = proxyUpstreamPath(req.rawPath());
  if (!upstreamPath) {
    res.status = 404;
    res.body.clear();
    return std::nullopt;
  }
  core::HttpRequest up;
  up.method = req.method;
  up.url = proxyTargetURL(*target, *upstreamPath, req.rawQuery());
  // Moved, not copied: a body is held once, however slow the cloud.
  up.body = std::move(req.body);
  up.redirects.follow = false;
  up.limits.headers = headTimeout;
  // Compressed replies are decoded, so the page always gets plain bytes (a
  // ranged request asks for no encoding at all).
  up.decoding = req.hasHeader("Range") ? core::Decoding::None : core::Decoding::AnySupported;
  for (const auto& [k, v] : proxyRequestHeaders(req.headers, req.remoteAddr)) {
    std::string name = core::asciiLower(k);
    if (name == "content-length" || name == "accept-encoding" || name == "expect") continue;
    up.headers.emplace_back(k, v);
  }
  return up;
}

// Starts the exchange on its own thread, which owns the request (and so the
// body being uploaded) until the transfer has ended.
std::shared_ptr<Exchange> forward(core::HttpRequest upstream) {
  auto ex = std::make_shared<Exchange>();
  ex->worker = std::thread([ex, req = std::move(upstream)] {
    core::HttpOutcome out = core::cloudHTTPClient().send(
        ex->ctx, req, [&](const core::HttpResponseHead& head) { return ex->onHead(head); },
        [&](std::string_view piece) { return ex->onPiece(piece); });
    ex->finish(out);
  });
  return ex;
}

// Waits for the cloud's headers; false when res already holds the answer.
bool awaitHead(Exchange& ex, const Request& req, Response& res) {
  std::unique_lock lk(ex.mu);
  while (!ex.headersDone && !ex.finished) {
    ex.cv.wait_for(lk, 250ms);
    if (!ex.headersDone && !ex.finished && req.peerGone()) {
      res.status = 502;
      return false;
    }
  }
  if (!ex.headersDone) {
    std::string why = ex.error ? ex.error->message() : "upstream closed the connection";
    const bool late = ex.kind == core::HttpErrorKind::Timeout;
    lk.unlock();
    if (late) {
      core::Logf("http: proxy error: {}", why);
      answerAsCloud(res, 504, "云服务响应超时");
    } else {
      failWith502(res, why);
    }
    return false;
  }
  return true;
}

// The cloud's status and headers as the page gets them; false when no body follows.
bool answerHead(const Exchange& ex, const Request& req, Response& res) {
  const bool decoded = !req.hasHeader("Range") && ex.headers.count("Content-Encoding") > 0;
  res.status = ex.status;
  std::set<std::string> dropped = proxyDroppedNames(ex.headers);
  std::string contentType;
  std::optional<size_t> length;
  for (const auto& [k, v] : ex.headers) {
    std::string name = core::asciiLower(k);
    if (dropped.count(name)) continue;
    if (name == "content-type") {
      contentType = v;
      continue;
    }
    if (name == "content-length") {
      if (!decoded) length = static_cast<size_t>(std::strtoull(v.c_str(), nullptr, 10));
      continue;
    }
    if (name == "content-encoding" && decoded) continue;
    res.headers.emplace(k, v);
  }
  if (!contentType.empty()) res.headers.emplace("Content-Type", contentType);

  const bool noBody = req.method == "HEAD" || res.status == 204 || res.status == 304 ||
                      (res.status >= 100 && res.status < 200);
  if (noBody) {
    if (length) res.headers.emplace("Content-Length", std::to_string(*length));
    return false;
  }
  res.streamLength = length;
  return true;
}

// Passes the reply on as it arrives; false cuts the page's connection.
void streamBody(std::shared_ptr<ExchangeOwner> owner, Response& res) {
  res.stream = [owner](BodyWriter& out) {
    Exchange& ex = *owner->ex;
    std::unique_lock lk(ex.mu);
    for (;;) {
      if (!ex.chunks.empty()) {
        std::string piece = std::move(ex.chunks.front());
        ex.chunks.pop_front();
        ex.buffered -= piece.size();
        ex.cv.notify_all();
        lk.unlock();
        if (!out.write(piece)) return false;
        lk.lock();
        continue;
      }
      if (ex.finished) return !ex.error.has_value();
      ex.cv.wait_for(lk, 250ms);
      if (ex.chunks.empty() && !ex.finished) {
        lk.unlock();
        if (out.peerGone()) return false;
        lk.lock();
      }
    }
  };
}

void serveProxied(Request& req, Response& res, std::chrono::milliseconds headTimeout) {
  std::optional<core::HttpRequest> upstream = planUpstream(req, res, headTimeout);
  if (!upstream) return;
  auto owner = std::make_shared<ExchangeOwner>(forward(std::move(*upstream)));
  if (!awaitHead(*owner->ex, req, res)) return;
  if (!answerHead(*owner->ex, req, res)) return;
  streamBody(std::move(owner), res);
}

}  // namespace

void answerAsCloud(Response& res, int status, std::string_view message) {
  res.status = status;
  res.setContent(
      "{\"code\":" + std::to_string(status) + ",\"msg\":" + jsonQuote(message) + ",\"data\":null}",
      "application/json; charset=utf-8");
}

void handleProxy(Request& req, Response& res, std::chrono::milliseconds headTimeout) {
  serveProxied(req, res, headTimeout);
  guardProxyReply(res.headers);
}

}  // namespace velmora::localserver
