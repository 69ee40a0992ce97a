#include "localserver/proxy.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "core/cloud/api_base.hpp"
#include "core/http/curl_share.hpp"
#include "core/http/curl_support.hpp"
#include "core/logging/log.hpp"
#include "core/util/text.hpp"

namespace velmora::localserver {

namespace {

using namespace std::chrono_literals;

// One forwarded request: libcurl runs it on its own thread and hands the
// reply to the serving thread piece by piece.
struct Exchange {
  static constexpr size_t kMaxBuffered = 1 << 20;

  std::mutex mu;
  std::condition_variable cv;
  bool headersDone = false;
  bool finished = false;
  std::optional<core::Error> error;
  long status = 0;
  Headers headers;
  std::string body;  // what is uploaded; libcurl reads it in place
  std::deque<std::string> chunks;
  size_t buffered = 0;
  std::atomic<bool> abort{false};
  std::thread worker;

  // libcurl callbacks
  static size_t onHeader(char* data, size_t size, size_t n, void* self) {
    auto* ex = static_cast<Exchange*>(self);
    std::string_view line(data, size * n);
    std::lock_guard lk(ex->mu);
    if (line.substr(0, 5) == "HTTP/") {
      ex->headers.clear();
      size_t sp = line.find(' ');
      ex->status =
          sp == std::string_view::npos ? 0 : std::atol(std::string(line.substr(sp + 1, 3)).c_str());
      return size * n;
    }
    std::string_view t = core::trimSpace(line);
    if (t.empty()) {
      if (ex->status >= 200) {  // the end of the final header block (1xx blocks are skipped)
        ex->headersDone = true;
        ex->cv.notify_all();
      }
      return size * n;
    }
    size_t colon = t.find(':');
    if (colon != std::string_view::npos)
      ex->headers.emplace(std::string(core::trimSpace(t.substr(0, colon))),
                          std::string(core::trimSpace(t.substr(colon + 1))));
    return size * n;
  }

  static size_t onBody(char* data, size_t size, size_t n, void* self) {
    auto* ex = static_cast<Exchange*>(self);
    std::unique_lock lk(ex->mu);
    ex->cv.wait(lk, [&] { return ex->abort.load() || ex->buffered < kMaxBuffered; });
    if (ex->abort) return 0;
    ex->chunks.emplace_back(data, size * n);
    ex->buffered += size * n;
    ex->cv.notify_all();
    return size * n;
  }

  static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Exchange*>(self)->abort.load() ? 1 : 0;
  }

  void stop() {
    abort = true;
    cv.notify_all();
    if (worker.joinable()) worker.join();
  }
};

// Ends the transfer when the last holder lets go: the request's thread does
// not leave while libcurl can still touch the exchange.
struct ExchangeOwner {
  explicit ExchangeOwner(std::shared_ptr<Exchange> e) : ex(std::move(e)) {}
  ExchangeOwner(const ExchangeOwner&) = delete;
  ExchangeOwner& operator=(const ExchangeOwner&) = delete;
  ~ExchangeOwner() { ex->stop(); }
  std::shared_ptr<Exchange> ex;
};

core::CurlShare& sharedConnections() {
  static core::CurlShare* share = new core::CurlShare();
  return *share;
}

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

}  // namespace

void handleProxy(const Request& req, Response& res) {
  auto fail502 = [&res](const std::string& why) {
    core::Logf("http: proxy error: {}", why);
    res.status = 502;
    res.body.clear();
  };
  auto target = proxyFor(core::apiBase());
  if (!target) {
    fail502("unsupported protocol scheme or malformed API base");
    return;
  }
  // Dot segments are resolved here, before libcurl would, so a path cannot
  // climb out of the proxied trees.
  std::optional<std::string> upstreamPath = proxyUpstreamPath(req.rawPath());
  if (!upstreamPath) {
    res.status = 404;
    res.body.clear();
    return;
  }
  const std::string url = proxyTargetURL(*target, *upstreamPath, req.rawQuery());

  Headers outHeaders = proxyRequestHeaders(req.headers, req.remoteAddr);
  const bool rangeRequest = req.hasHeader("Range");

  auto ex = std::make_shared<Exchange>();
  ex->body = req.body;
  core::CurlEasy easy = core::newCurlEasy();
  CURL* c = easy.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  sharedConnections().attach(c);
  const std::string method = req.method;
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  if (method == "HEAD") curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  if (!ex->body.empty()) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, ex->body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(ex->body.size()));
  }
  // libcurl decodes compressed replies, so the page always gets plain bytes
  // (a ranged request asks for no encoding at all).
  if (!rangeRequest) curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  core::CurlSlist list;
  bool hasAccept = false, hasContentType = false;
  for (const auto& [k, v] : outHeaders) {
    std::string name = core::asciiLower(k);
    if (name == "content-length" || name == "accept-encoding" || name == "expect") continue;
    if (name == "accept") hasAccept = true;
    if (name == "content-type") hasContentType = true;
    std::string line = v.empty() ? k + ";" : k + ": " + v;
    list.reset(curl_slist_append(list.release(), line.c_str()));
  }
  // Keep libcurl from adding headers the page did not send.
  if (!hasAccept) list.reset(curl_slist_append(list.release(), "Accept:"));
  if (!hasContentType) list.reset(curl_slist_append(list.release(), "Content-Type:"));
  list.reset(curl_slist_append(list.release(), "Expect:"));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Exchange::onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, ex.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Exchange::onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, ex.get());
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Exchange::onProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, ex.get());

  // The worker holds the exchange (and so the body libcurl uploads from)
  // until the transfer has ended.
  ex->worker = std::thread([ex, easy = std::move(easy), list = std::move(list)]() mutable {
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(easy.get(), CURLOPT_ERRORBUFFER, errbuf);
    CURLcode rc = curl_easy_perform(easy.get());
    std::lock_guard lk(ex->mu);
    if (rc != CURLE_OK) {
      ex->error = core::curlError(rc, easy.get(), errbuf);
    }
    ex->finished = true;
    ex->cv.notify_all();
  });
  auto owner = std::make_shared<ExchangeOwner>(ex);

  {
    std::unique_lock lk(ex->mu);
    while (!ex->headersDone && !ex->finished) {
      ex->cv.wait_for(lk, 250ms);
      if (!ex->headersDone && !ex->finished && req.peerGone()) {
        res.status = 502;
        return;
      }
    }
    if (!ex->headersDone) {
      std::string why = ex->error ? ex->error->message() : "upstream closed the connection";
      lk.unlock();
      fail502(why);
      return;
    }
  }

  res.status = static_cast<int>(ex->status);
  std::set<std::string> dropped = proxyDroppedNames(ex->headers);
  std::string contentType;
  std::optional<size_t> length;
  bool decoded = false;
  for (const auto& [k, v] : ex->headers) {
    std::string name = core::asciiLower(k);
    if (name == "content-encoding" && !rangeRequest) decoded = true;
  }
  for (const auto& [k, v] : ex->headers) {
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

  const bool noBody = method == "HEAD" || res.status == 204 || res.status == 304 ||
                      (res.status >= 100 && res.status < 200);
  if (noBody) {
    if (length) res.headers.emplace("Content-Length", std::to_string(*length));
    return;
  }

  // Passes the reply on as it arrives; false cuts the page's connection.
  res.streamLength = length;
  res.stream = [ex, owner](BodyWriter& out) {
    std::unique_lock lk(ex->mu);
    for (;;) {
      if (!ex->chunks.empty()) {
        std::string piece = std::move(ex->chunks.front());
        ex->chunks.pop_front();
        ex->buffered -= piece.size();
        ex->cv.notify_all();
        lk.unlock();
        if (!out.write(piece)) return false;
        lk.lock();
        continue;
      }
      if (ex->finished) return !ex->error.has_value();
      ex->cv.wait_for(lk, 250ms);
      if (ex->chunks.empty() && !ex->finished) {
        lk.unlock();
        if (out.peerGone()) return false;
        lk.lock();
      }
    }
  };
}

}  // namespace velmora::localserver
