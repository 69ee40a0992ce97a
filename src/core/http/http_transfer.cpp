/*
 * Carries out one HTTP exchange on a prepared libcurl handle and turns its end into an outcome.
 * The entry function refuses finished contexts and other schemes, sets the options, and drives the
 * handle. Meanwhile libcurl calls back with header lines and body pieces, and the drive loop asks
 * whether a wait has run out. These callbacks share one state object, recording in its flags why
 * they stopped the transfer. Once the drive has returned, those flags are read before libcurl's
 * own result code, which cannot tell such reasons apart.
 */
#include "core/http/http_transfer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <string>

#include "core/http/curl_support.hpp"
#include "core/http/response_head.hpp"
#include "core/util/text.hpp"

namespace velmora::core {

namespace {

using Clock = std::chrono::steady_clock;

// Lives on the stack of runHttpTransfer and is handed to libcurl as a raw pointer, so it must not
// move while the transfer runs. The request and callbacks are borrowed.
struct Transfer {
  CURL* easy = nullptr;
  const HttpRequest* req = nullptr;
  const HttpHeadCallback* onHead = nullptr;
  const HttpBodySink* sink = nullptr;
  ResponseHeadParser parser;
  HttpOutcome out;

  // Selects which limit keepGoing applies: the header limit while true, the stall limit
  // afterwards.
  bool awaitingHead = true;
  Clock::time_point awaitingSince = Clock::now();
  bool headTimedOut = false;
  Clock::time_point lastBodyAt;
  bool stalled = false;
  bool stopped = false;
  bool tooLarge = false;
  std::optional<Error> sinkError;
  // A fault of a callback may not cross libcurl's C frames: it is kept here
  // and raised again once the exchange has ended.
  std::exception_ptr fault;

  explicit Transfer(bool follow) : parser(follow) {}

  std::string effectiveURL() const {
    char* url = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url);
    return url ? url : req->url;
  }

  // Runs once, for the final block. Fills the outcome before calling onHead, so the callback sees
  // the complete head; returns false only when the callback asks to stop.
  bool headDone() {
    awaitingHead = false;
    out.headComplete = true;
    out.head.headers = parser.headers();
    out.head.url = effectiveURL();
    if (req->decoding != Decoding::None) {
      const std::string* encoding = out.head.headers.first("Content-Encoding");
      // A missing, blank or "identity" encoding leaves the bytes unchanged, so it does not count
      // as decoded.
      out.bodyDecoded = encoding && !trimSpace(*encoding).empty() &&
                        !equalFoldASCII(trimSpace(*encoding), "identity");
    }
    // Starts the stall clock here, so the wait for the first body bytes is limited as well.
    lastBodyAt = Clock::now();
    return !(onHead && *onHead && !(*onHead)(out.head));
  }

  // Returning fewer bytes than were passed in makes libcurl abort the transfer; 0 is used for
  // that. An interim block changes neither the flags nor the clock, so the header wait keeps
  // running through it.
  static size_t onHeader(char* data, size_t size, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    try {
      auto completed = t->parser.feed(std::string_view(data, size * n));
      t->out.head.status = t->parser.status();
      if (completed == ResponseHeadParser::Completed::Redirect) {
        t->awaitingSince = Clock::now();  // the next hop gets its own wait
      } else if (completed == ResponseHeadParser::Completed::Final && !t->headDone()) {
        t->stopped = true;
        return 0;
      }
      return size * n;
    } catch (...) {
      t->fault = std::current_exception();
      return 0;
    }
  }

  static size_t onBody(char* data, size_t size, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    try {
      std::string_view piece(data, size * n);
      // Cannot underflow, since bytesReceived never exceeds maxBodyBytes. With a limit of 10 and 8
      // bytes received, a piece of 5 finds room for 2: the sink gets those 2, the count becomes
      // 10, and the transfer is aborted. A body of exactly 10 bytes passes.
      uint64_t room = t->req->maxBodyBytes - t->out.bytesReceived;
      if (piece.size() > room) {
        piece = piece.substr(0, static_cast<size_t>(room));
        t->tooLarge = true;
      }
      if (!piece.empty() && t->sink && *t->sink) {
        if (Status st = (*t->sink)(piece); !st) {
          t->sinkError = st.error();
          return 0;
        }
      }
      t->out.bytesReceived += piece.size();
      // Taken after the sink returns, so time spent in the sink does not count towards the stall
      // limit.
      if (!piece.empty()) t->lastBodyAt = Clock::now();
      return t->tooLarge ? 0 : size * n;
    } catch (...) {
      t->fault = std::current_exception();
      return 0;
    }
  }

  // Each response's headers have their own limit, and the body its stall
  // limit counted from the latest bytes; libcurl offers neither.
  bool keepGoing(std::chrono::milliseconds& wait) {
    auto limit = awaitingHead ? req->limits.headers : req->limits.stall;
    if (limit.count() <= 0) return true;
    auto since = awaitingHead ? awaitingSince : lastBodyAt;
    // With a limit of 5000 ms and 4200 ms elapsed, 800 ms are left, so a proposed wait of 1000 ms
    // is cut to 800. Without that cut the loop could sleep past the limit.
    auto left = limit - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since);
    if (left.count() <= 0) {
      (awaitingHead ? headTimedOut : stalled) = true;
      return false;
    }
    wait = std::min(wait, left);
    return true;
  }
};

// Codes not listed fall to Transport. That includes the write error raised when a callback aborts,
// which is why the callers' flags must be checked first.
HttpErrorKind kindOf(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return HttpErrorKind::Resolve;
    case CURLE_COULDNT_CONNECT:
      return HttpErrorKind::Connect;
    case CURLE_OPERATION_TIMEDOUT:
      return HttpErrorKind::Timeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CERTPROBLEM:
      return HttpErrorKind::Tls;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return HttpErrorKind::SchemeRefused;
    case CURLE_TOO_MANY_REDIRECTS:
      return HttpErrorKind::TooManyRedirects;
    default:
      return HttpErrorKind::Transport;
  }
}

// libcurl guesses a scheme for an address without one; such an address is
// refused here rather than fetched over whatever the guess picks.
bool hasWebScheme(std::string_view url) {
  auto starts = [&](std::string_view scheme) {
    return url.size() >= scheme.size() && equalFoldASCII(url.substr(0, scheme.size()), scheme);
  };
  return starts("http://") || starts("https://");
}

// Trims the name before comparing, so a padded name still counts as given by the caller.
bool isNamed(const HttpRequest& req, std::string_view name) {
  return std::any_of(req.headers.begin(), req.headers.end(),
                     [&](const auto& h) { return equalFoldASCII(trimSpace(h.first), name); });
}

// "Name;" sends a field empty ("Name:" would drop it); "Name:" for a field
// not given keeps libcurl from adding one of its own.
CurlSlist headerList(const HttpRequest& req) {
  CurlSlist list;
  auto add = [&](const std::string& line) {
    // Ownership is released before appending, because the append returns the head of the same
    // list; a reset while still owning it would free the nodes just extended.
    list.reset(curl_slist_append(list.release(), line.c_str()));
  };
  for (const auto& [name, value] : req.headers)
    add(value.empty() ? name + ";" : name + ": " + value);
  if (req.range) {
    add(req.range->last < 0 ? fmt::format("Range: bytes={}-", req.range->first)
                            : fmt::format("Range: bytes={}-{}", req.range->first, req.range->last));
  }
  if (!isNamed(req, "Accept")) add("Accept:");
  if (!req.body.empty() && !isNamed(req, "Content-Type")) add("Content-Type:");
  if (!isNamed(req, "Expect")) add("Expect:");
  return list;
}

// libcurl does not copy the header list or the body, so both must stay alive until the transfer
// ends.
void setOptions(CURL* h, const HttpRequest& req, const curl_slist* headers) {
  curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
  // NOBODY makes libcurl finish after the headers; HEAD as a mere custom method would leave it
  // expecting a body.
  if (req.method == "HEAD")
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  else if (req.method != "GET")
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  if (!req.body.empty()) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
    // The explicit size lets the body contain zero bytes, which would otherwise end it early.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, req.redirects.follow ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(req.redirects.maxCount));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(req.limits.whole.count()));
  if (req.limits.connect.count() > 0)
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.limits.connect.count()));
  if (req.decoding == Decoding::Gzip) curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
  if (req.decoding == Decoding::AnySupported) curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  if (req.receiveBufferSize > 0)
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(req.receiveBufferSize));
  if (!req.environmentProxy) curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  // Without this, a proxy's reply to CONNECT would reach onHeader, and its 200 block would be
  // taken for the final response.
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
}

void setFailure(HttpOutcome& out, HttpErrorKind kind, Error e) {
  out.kind = kind;
  out.error = std::move(e);
}

}  // namespace

HttpOutcome runHttpTransfer(CURL* easy, const Context& ctx, const HttpRequest& req,
                            const HttpHeadCallback& onHead, const HttpBodySink& sink) {
  Transfer t(req.redirects.follow);
  t.easy = easy;
  t.req = &req;
  t.onHead = &onHead;
  t.sink = &sink;
  if (auto e = ctx.err()) {
    setFailure(t.out, ctx.cancelled() ? HttpErrorKind::Cancelled : HttpErrorKind::Deadline, *e);
    return t.out;
  }
  if (!hasWebScheme(req.url)) {
    setFailure(t.out, HttpErrorKind::SchemeRefused,
               Error::make(fmt::format("only http and https addresses are fetched: {}", req.url)));
    t.out.head.url = req.url;
    return t.out;
  }

  CurlSlist headers = headerList(req);
  setOptions(easy, req, headers.get());
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);

  t.awaitingSince = Clock::now();
  CurlDriveResult r =
      curlDrive(easy, ctx, [&t](std::chrono::milliseconds& wait) { return t.keepGoing(wait); });
  // errbuf is local while the handle belongs to the caller, so the handle must not keep pointing
  // at it. The text stays readable for curlError below.
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
  if (t.fault) std::rethrow_exception(t.fault);

  HttpOutcome& out = t.out;
  // The order matters: a header time-out or stall also ends the drive as interrupted, and would be
  // reported as the context's deadline if that branch came first.
  if (t.headTimedOut) {
    setFailure(out, HttpErrorKind::Timeout,
               Error::make("timeout awaiting response headers", ErrorCode::Timeout));
  } else if (t.stalled) {
    setFailure(out, HttpErrorKind::Stalled,
               Error::make(fmt::format("no body data for {} ms", req.limits.stall.count()),
                           ErrorCode::Timeout));
  } else if (t.stopped) {
    out.kind = HttpErrorKind::StoppedByCaller;
  } else if (t.tooLarge) {
    setFailure(out, HttpErrorKind::TooLarge,
               Error::make(fmt::format("response body larger than {} bytes", req.maxBodyBytes)));
  } else if (t.sinkError) {
    setFailure(out, HttpErrorKind::BodySink, *t.sinkError);
  } else if (r.interrupted || (r.code != CURLE_OK && ctx.done())) {
    setFailure(out, ctx.cancelled() ? HttpErrorKind::Cancelled : HttpErrorKind::Deadline,
               ctx.err().value_or(errCancelled()));
  } else if (r.code != CURLE_OK) {
    setFailure(out, kindOf(r.code), curlError(r.code, easy, errbuf));
  }
  // headDone has not run in this case, so the address reached so far is recorded here.
  if (!out.headComplete) out.head.url = t.effectiveURL();
  return out;
}

}  // namespace velmora::core
