#include "core/download/dl_http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>

#include "core/download/request_plan.hpp"
#include "core/http/curl_share.hpp"
#include "core/http/curl_support.hpp"
#include "core/util/text.hpp"

namespace velmora::core {

namespace {

// The connection cache of every download request. Replaced (and the old one
// closed once its last request ends) by dlCloseIdleConnections.
std::mutex clientMu;
std::shared_ptr<CurlShare>& clientSlot() {
  static std::shared_ptr<CurlShare> share = std::make_shared<CurlShare>();
  return share;
}

std::shared_ptr<CurlShare> dlHTTPClient() {
  std::lock_guard lk(clientMu);
  return clientSlot();
}

struct Exchange {
  CURL* easy = nullptr;
  const DlOnResponse* onResponse = nullptr;
  const DlOnBody* onBody = nullptr;
  bool gzipRequested = false;

  // Headers of the response block being read (a redirect starts a new one).
  std::optional<std::string> acceptRanges;
  bool gzipEncoded = false;

  DlHttpResponse resp;
  bool responded = false;
  bool stoppedByCaller = false;
  std::optional<Error> bodyErr;
  // A fault of a callback may not cross libcurl's C frames: it is kept here
  // and raised again once the transfer has ended.
  std::exception_ptr fault;

  void respond() {
    if (responded) return;
    responded = true;
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t length = -1;
    curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    resp.status = static_cast<int>(status);
    resp.contentLength = length >= 0 ? static_cast<int64_t>(length) : -1;
    // A body decoded on the way in has no length we could compare with.
    if (gzipRequested && gzipEncoded) resp.contentLength = -1;
    resp.acceptRanges = acceptRanges;
    if (onResponse && *onResponse && !(*onResponse)(resp)) stoppedByCaller = true;
  }

  static size_t onHeader(char* data, size_t size, size_t n, void* self) {
    auto* x = static_cast<Exchange*>(self);
    std::string_view line(data, size * n);
    if (line.rfind("HTTP/", 0) == 0) {
      x->acceptRanges.reset();
      x->gzipEncoded = false;
      return size * n;
    }
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return size * n;
    std::string_view name = trimSpace(line.substr(0, colon));
    std::string_view value = trimSpace(line.substr(colon + 1));
    if (equalFoldASCII(name, "Accept-Ranges")) {
      if (!x->acceptRanges) x->acceptRanges = std::string(value);
    } else if (equalFoldASCII(name, "Content-Encoding")) {
      if (value.find("gzip") != std::string_view::npos) x->gzipEncoded = true;
    }
    return size * n;
  }

  static size_t onWrite(char* data, size_t size, size_t n, void* self) {
    auto* x = static_cast<Exchange*>(self);
    try {
      x->respond();
      if (x->stoppedByCaller) return 0;
      if (x->onBody && *x->onBody) {
        if (Status st = (*x->onBody)(data, size * n); !st) {
          x->bodyErr = st.error();
          return 0;
        }
      }
      return size * n;
    } catch (...) {
      x->fault = std::current_exception();
      return 0;
    }
  }
};

// Drives one easy handle to its end; stops as soon as ctx is done.
CURLcode performBound(CURL* easy, const Context& ctx, bool& interrupted) {
  CurlDriveResult r = curlDrive(easy, ctx);
  interrupted = r.interrupted;
  return r.code;
}

}  // namespace

Result<DlHttpResponse> dlHTTPDo(const Context& ctx, const DlHttpRequest& req,
                                const DlOnResponse& onResponse, const DlOnBody& onBody) {
  if (auto e = ctx.err()) return fail(*e);
  // Declared before the handle: the cache must outlive the handle using it.
  std::shared_ptr<CurlShare> share = dlHTTPClient();
  CurlEasy easy = newCurlEasy();
  if (!easy) return fail(Error::make("curl_easy_init failed"));
  CURL* h = easy.get();
  share->attach(h);

  Exchange x;
  x.easy = h;
  x.onResponse = &onResponse;
  x.onBody = &onBody;

  CurlSlist headerList;
  for (const auto& line : req.headers.lines()) {
    curl_slist* next = curl_slist_append(headerList.get(), line.c_str());
    if (!next) return fail(Error::make("curl_slist_append failed"));
    headerList.release();
    headerList.reset(next);
  }

  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headerList.get());
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(req.wholeRequestLimit.count()));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 30'000L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(kDlCopyBufferSize));
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  if (req.head) curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  x.gzipRequested = dlTransparentGzip(req.head, req.headers);
  if (x.gzipRequested) curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Exchange::onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &x);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Exchange::onWrite);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &x);

  bool interrupted = false;
  CURLcode rc = performBound(h, ctx, interrupted);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);

  if (x.fault) std::rethrow_exception(x.fault);
  if (x.bodyErr) return fail(*x.bodyErr);
  if (x.stoppedByCaller) return x.resp;
  if (interrupted) return fail(*ctx.err());
  if (rc == CURLE_OK) {
    x.respond();  // a HEAD or an empty body never reached the write callback
    return x.resp;
  }
  if (auto e = ctx.err()) return fail(*e);
  return fail(curlError(rc, h, errbuf));
}

void dlCloseIdleConnections() {
  auto fresh = std::make_shared<CurlShare>();
  std::shared_ptr<CurlShare> old;
  {
    std::lock_guard lk(clientMu);
    old = std::exchange(clientSlot(), std::move(fresh));
  }
  // old closes its cached connections when the last request using it ends.
}

}  // namespace velmora::core
