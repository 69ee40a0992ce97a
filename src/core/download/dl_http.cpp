/*
 * Translates between the download engine's request and response types and those of the shared
 * HttpClient. dlHTTPDo builds the exchange, wraps the caller's callbacks, sends, and passes the
 * head through responseOf both for the callback and for the return value, so the two agree on
 * status and length.
 */
#include "core/download/dl_http.hpp"

#include <algorithm>

#include "core/download/request_plan.hpp"
#include "core/http/http_client.hpp"

namespace velmora::core {

namespace {

// C++ initialises a function-local static once even when several threads arrive together, so
// concurrent first downloads still share one client.
HttpClient& downloadClient() {
  // Never destroyed: transfers may still be running on other threads at exit.
  static HttpClient* client = new HttpClient();
  return *client;
}

HttpRequest exchangeFor(const DlHttpRequest& req) {
  HttpRequest out;
  out.method = req.head ? "HEAD" : "GET";
  out.url = req.url;
  // An empty value never went out; the platform expects the usual Accept.
  for (const auto& [name, value] : req.headers.all())
    if (!value.empty()) out.headers.emplace_back(name, value);
  if (!req.headers.has("Accept")) out.headers.emplace_back("Accept", "*/*");
  out.limits.whole = req.wholeRequestLimit;
  out.limits.connect = std::chrono::seconds(30);
  out.decoding = dlTransparentGzip(req.head, req.headers) ? Decoding::Gzip : Decoding::None;
  out.receiveBufferSize = kDlCopyBufferSize;
  return out;
}

DlHttpResponse responseOf(const HttpResponseHead& head, bool gzipRequested) {
  DlHttpResponse resp;
  resp.status = head.status;
  resp.contentLength = head.headers.contentLength();
  // A body decoded on the way in has no length we could compare with.
  const std::string* encoding = head.headers.first("Content-Encoding");
  // HEAD and Range requests never ask for gzip, so the length they report is kept for the probe
  // and for chunks.
  if (gzipRequested && encoding && encoding->find("gzip") != std::string::npos)
    resp.contentLength = -1;
  if (const std::string* ranges = head.headers.first("Accept-Ranges")) resp.acceptRanges = *ranges;
  return resp;
}

}  // namespace

Result<DlHttpResponse> dlHTTPDo(const Context& ctx, const DlHttpRequest& req,
                                const DlOnResponse& onResponse, const DlOnBody& onBody) {
  const HttpRequest exchange = exchangeFor(req);
  const bool gzipRequested = exchange.decoding == Decoding::Gzip;
  HttpHeadCallback onHead;
  // An empty callback must stay empty: a wrapper around it would throw std::bad_function_call when
  // invoked.
  if (onResponse)
    onHead = [&](const HttpResponseHead& head) {
      return onResponse(responseOf(head, gzipRequested));
    };
  HttpBodySink sink;
  if (onBody) sink = [&](std::string_view piece) { return onBody(piece.data(), piece.size()); };

  HttpOutcome out = downloadClient().send(ctx, exchange, onHead, sink);
  switch (out.kind) {
    case HttpErrorKind::None:
    // A caller that stops at the head still gets a response, which is how dlSingle sees a status
    // other than 200.
    case HttpErrorKind::StoppedByCaller:
      return responseOf(out.head, gzipRequested);
    default:
      return fail(*out.error);
  }
}

void dlCloseIdleConnections() {
  downloadClient().closeIdleConnections();
}

}  // namespace velmora::core
