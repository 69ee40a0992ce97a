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
#include "platform/socket_watch.hpp"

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

void handleProxy(const httplib::Request& req, httplib::Response& res) {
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
  std::string rawQuery;
  if (size_t q = req.target.find('?'); q != std::string::npos) rawQuery = req.target.substr(q + 1);
  std::string rawPath = req.target.substr(0, req.target.find('?'));
  std::optional<std::string> upstreamPath = proxyUpstreamPath(rawPath);
  if (!upstreamPath) {
    res.status = 404;
    res.body.clear();
    return;
  }
  const std::string url = proxyTargetURL(*target, *upstreamPath, rawQuery);

  Headers outHeaders =
      proxyRequestHeaders(Headers(req.headers.begin(), req.headers.end()), req.remote_addr);
  const bool rangeRequest = req.has_header("Range");

  auto ex = std::make_shared<Exchange>();
  core::CurlEasy easy = core::newCurlEasy();
  CURL* c = easy.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  sharedConnections().attach(c);
  const std::string method = req.method;
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  if (method == "HEAD") curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  const std::string body = req.body;
  if (!body.empty()) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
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

  ex->worker = std::thread(
      [ex, easy = std::move(easy), list = std::move(list), url, method, body]() mutable {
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

  auto peer =
      std::make_shared<platform::PeerWatch>(req.local_port, req.remote_addr, req.remote_port);
  {
    std::unique_lock lk(ex->mu);
    while (!ex->headersDone && !ex->finished) {
      ex->cv.wait_for(lk, 250ms);
      if (!ex->headersDone && !ex->finished && peer->closed()) {
        lk.unlock();
        ex->stop();
        res.status = 502;
        return;
      }
    }
    if (!ex->headersDone) {
      std::string why = ex->error ? ex->error->message() : "upstream closed the connection";
      lk.unlock();
      ex->stop();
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

  const bool noBody = method == "HEAD" || res.status == 204 || res.status == 304 ||
                      (res.status >= 100 && res.status < 200);
  if (noBody) {
    ex->stop();
    if (!contentType.empty()) res.headers.emplace("Content-Type", contentType);
    if (length) res.headers.emplace("Content-Length", std::to_string(*length));
    return;
  }

  // Pulls the next piece of the reply; false ends the page's connection.
  auto pull = [ex, peer](httplib::DataSink& sink, bool& ended) -> bool {
    std::unique_lock lk(ex->mu);
    for (;;) {
      if (!ex->chunks.empty()) {
        std::string piece = std::move(ex->chunks.front());
        ex->chunks.pop_front();
        ex->buffered -= piece.size();
        ex->cv.notify_all();
        lk.unlock();
        return sink.write(piece.data(), piece.size());
      }
      if (ex->finished) {
        ended = true;
        return !ex->error.has_value();
      }
      ex->cv.wait_for(lk, 250ms);
      if (ex->chunks.empty() && !ex->finished) {
        lk.unlock();
        if (peer->closed()) return false;
        lk.lock();
      }
    }
  };
  auto release = [ex](bool) { ex->stop(); };

  if (length) {
    res.set_content_provider(
        *length, contentType,
        [pull](size_t, size_t, httplib::DataSink& sink) {
          bool ended = false;
          bool ok = pull(sink, ended);
          return ok && !ended;  // ending early means the reply broke off
        },
        release);
  } else {
    res.set_chunked_content_provider(
        contentType,
        [pull](size_t, httplib::DataSink& sink) {
          bool ended = false;
          bool ok = pull(sink, ended);
          if (ok && ended) sink.done();
          return ok;
        },
        release);
  }
  if (contentType.empty()) res.headers.erase("Content-Type");
}

}  // namespace velmora::localserver
