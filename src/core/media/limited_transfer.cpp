/*
 * Drives one curl transfer while two callbacks record its progress in a TransferState that lives
 * on performLimited's stack. The callbacks pass lines and chunks to the caller and end the header
 * wait once a response that is not a redirect, or any body, arrives. The function given to
 * curlDrive checks that wait between steps and can end the transfer. Afterwards the recorded flags
 * and curl's result code together decide the outcome.
 */
#include "core/media/limited_transfer.hpp"

#include <algorithm>

#include "core/http/curl_support.hpp"

namespace velmora::core {

namespace {

using Clock = std::chrono::steady_clock;

struct TransferState {
  CURL* easy = nullptr;
  const TransferCallbacks* callbacks = nullptr;
  bool awaitingHeaders = true;
  Clock::time_point awaitingSince;
  bool stopped = false;
  bool responseStarted = false;
};

bool isBlankLine(std::string_view line) {
  return line == "\r\n" || line == "\n";
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto& st = *static_cast<TransferState*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  if (isBlankLine(line)) {
    long code = 0;
    curl_easy_getinfo(st.easy, CURLINFO_RESPONSE_CODE, &code);
    // The blank line closes one response's headers. A 1xx code matches neither branch, so the wait
    // for the real response goes on with its clock unchanged.
    if (code >= 300 && code < 400) {
      st.awaitingSince = Clock::now();  // the next hop gets its own wait
    } else if (code >= 200) {
      st.awaitingHeaders = false;
      st.responseStarted = true;
    }
  }
  if (st.callbacks->header && !st.callbacks->header(line)) {
    st.stopped = true;
    // Taking fewer bytes than were offered makes libcurl fail with CURLE_WRITE_ERROR; stopped lets
    // performLimited tell this from a real write error.
    return 0;
  }
  return n;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto& st = *static_cast<TransferState*>(user);
  const size_t n = size * count;
  // A redirect that is not followed hands over its body too.
  st.awaitingHeaders = false;
  st.responseStarted = true;
  if (st.callbacks->body && !st.callbacks->body(std::string_view(data, n))) {
    st.stopped = true;
    return 0;
  }
  return n;
}


}  // namespace

TransferOutcome performLimited(CURL* easy, const TransferLimits& limits,
                               const TransferCallbacks& callbacks) {
  TransferState st;
  st.easy = easy;
  st.callbacks = &callbacks;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &onHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &st);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &onBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &st);
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // libcurl also reads 0 as no limit, so the value needs no special case.
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.whole.count()));

  st.awaitingSince = Clock::now();
  bool headersTimedOut = false;
  // Each response's headers have their own limit, which libcurl does not offer.
  CurlDriveResult driven = curlDrive(easy, Context::background(), [&](std::chrono::milliseconds& wait) {
    if (limits.headers.count() <= 0 || !st.awaitingHeaders) return true;
    auto left = limits.headers -
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - st.awaitingSince);
    if (left.count() <= 0) {
      headersTimedOut = true;
      return false;
    }
    // Caps the wait at the time left: with a 5000 ms limit and 4800 ms gone, it is at most 200 ms.
    wait = std::min(wait, left);
    return true;
  });
  CURLcode result = driven.code;
  // errbuf ends with this call, so the handle must not keep pointing at it; the text already in it
  // is still used below.
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);

  TransferOutcome out;
  out.responseStarted = st.responseStarted;
  // The header limit is tested first, so it is reported as a Timeout whatever code the drive
  // returned. A stop counts as the caller's only together with CURLE_WRITE_ERROR; other errors are
  // still reported as failures.
  if (headersTimedOut) {
    out.status = fail(Error::make("timeout awaiting response headers", ErrorCode::Timeout));
  } else if (st.stopped && result == CURLE_WRITE_ERROR) {
    out.stoppedByCaller = true;
  } else if (result != CURLE_OK) {
    out.status = fail(curlError(result, easy, errbuf));
  }
  return out;
}

}  // namespace velmora::core
