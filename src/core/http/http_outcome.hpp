#pragma once
// What one HTTP exchange ended with.
#include <cstdint>
#include <optional>
#include <string>

#include "core/errors/error.hpp"
#include "core/http/http_headers.hpp"

namespace velmora::core {

// The final response as far as its headers go (redirects followed and
// interim answers left out).
struct HttpResponseHead {
  int status = 0;
  HttpHeaders headers;
  std::string url;  // where it came from, after redirects
};

enum class HttpErrorKind {
  None,
  Cancelled,      // the context was cancelled
  Deadline,       // the context's deadline passed
  Timeout,        // one of the request's own time limits
  Stalled,        // no body bytes within the stall limit
  Resolve,        // the host name did not resolve
  Connect,        // no connection could be made
  Tls,            // the TLS handshake or the certificate failed
  SchemeRefused,  // a scheme other than http or https, first or after a redirect
  TooManyRedirects,
  TooLarge,         // the body went beyond maxBodyBytes
  StoppedByCaller,  // the head callback said stop (not a failure)
  BodySink,         // the body sink failed; error is its error
  Transport,        // anything else on the way
};

struct HttpOutcome {
  HttpErrorKind kind = HttpErrorKind::None;
  std::optional<Error> error;  // set for every kind but None and StoppedByCaller
  // Filled as far as the exchange got: status is that of the latest status
  // line, headers and url those of the final response once headComplete.
  HttpResponseHead head;
  bool headComplete = false;
  uint64_t bytesReceived = 0;  // body bytes handed to the sink
  // The body was decoded on the way (a Content-Encoding undone by the
  // decoding rule): the sink did not get the bytes as sent.
  bool bodyDecoded = false;

  bool ok() const { return kind == HttpErrorKind::None; }
};

}  // namespace velmora::core
