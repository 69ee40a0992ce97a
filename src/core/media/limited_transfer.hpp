#pragma once
// Runs one libcurl transfer under two time limits — the whole request, and
// the wait for each response's headers — handing header lines and body bytes
// to the caller, who may stop it early without that counting as a failure.
#include <curl/curl.h>

#include <chrono>
#include <functional>
#include <string_view>

#include "core/errors/error.hpp"

namespace velmora::core {

struct TransferLimits {
  std::chrono::milliseconds whole{0};    // from start to the end of the body; 0: none
  std::chrono::milliseconds headers{0};  // from the start, and again after each redirect, until a
                                         // response's headers are complete; 0: none
};

// Each returns false to stop the transfer there.
struct TransferCallbacks {
  // Every header line as received (status lines and the blank line that ends
  // each response included; proxy CONNECT answers left out).
  std::function<bool(std::string_view line)> header;
  std::function<bool(std::string_view chunk)> body;
};

struct TransferOutcome {
  Status status;                 // a transport failure or a time limit
  bool stoppedByCaller = false;  // a callback said stop (status is then ok)
  bool responseStarted = false;  // the headers of the response that was not a
                                 // followed redirect had all arrived
};

// easy must already carry the URL and request options; this sets the header,
// write, time-out and error-buffer options itself.
TransferOutcome performLimited(CURL* easy, const TransferLimits& limits,
                               const TransferCallbacks& callbacks);

}  // namespace velmora::core
