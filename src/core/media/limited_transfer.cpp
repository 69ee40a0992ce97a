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
    if (code >= 300 && code < 400) {
      st.awaitingSince = Clock::now();  // the next hop gets its own wait
    } else if (code >= 200) {
      st.awaitingHeaders = false;
      st.responseStarted = true;
    }
  }
  if (st.callbacks->header && !st.callbacks->header(line)) {
    st.stopped = true;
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

struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};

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
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.whole.count()));

  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  curl_multi_add_handle(multi.get(), easy);
  st.awaitingSince = Clock::now();
  bool headersTimedOut = false;
  CURLcode result = CURLE_OK;
  for (;;) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi.get(), &running);
    if (mc != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    if (running == 0) {
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left))
        if (msg->msg == CURLMSG_DONE) result = msg->data.result;
      break;
    }
    int waitMs = 1000;
    if (limits.headers.count() > 0 && st.awaitingHeaders) {
      auto left = limits.headers - std::chrono::duration_cast<std::chrono::milliseconds>(
                                       Clock::now() - st.awaitingSince);
      if (left.count() <= 0) {
        headersTimedOut = true;
        break;
      }
      waitMs = static_cast<int>(std::min<long long>(waitMs, left.count()));
    }
    curl_multi_poll(multi.get(), nullptr, 0, waitMs, nullptr);
  }
  curl_multi_remove_handle(multi.get(), easy);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);

  TransferOutcome out;
  out.responseStarted = st.responseStarted;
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
