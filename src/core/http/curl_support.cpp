/*
 * Runs a libcurl transfer on a multi handle of its own so that a Context can stop it, and turns
 * libcurl results into Error values. curlPerform lends the handle an error buffer, lets curlDrive
 * run the transfer, and reports the context's error ahead of libcurl's. curlDrive alternates
 * between performing and waiting, and a cancellation cuts the wait short through a shared Waker.
 */
#include "core/http/curl_support.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

namespace velmora::core {

void curlGlobalInit() {
  static std::once_flag once;
  // Concurrent first callers block here until the initialisation has finished.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CurlEasy newCurlEasy() {
  curlGlobalInit();
  CurlEasy h(curl_easy_init());
  // Keeps libcurl from installing signal handlers, which would affect the whole multi-threaded
  // process.
  curl_easy_setopt(h.get(), CURLOPT_NOSIGNAL, 1L);
  return h;
}

Error curlError(CURLcode code, CURL* easy, const char* errbuf) {
  std::string text = (errbuf && *errbuf) ? std::string(errbuf) : curl_easy_strerror(code);
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return Error::make(text, ErrorCode::DnsResolution);
    case CURLE_OPERATION_TIMEDOUT:
      return Error::make(text, ErrorCode::Timeout);
    case CURLE_PEER_FAILED_VERIFICATION: {
      // libcurl folds every verification failure into one code; its text tells them apart.
      if (text.find("subject name") != std::string::npos ||
          text.find("does not match") != std::string::npos ||
          text.find("no alternative certificate subject") != std::string::npos)
        return Error::make(text, ErrorCode::TlsHostnameMismatch);
      if (text.find("issuer") != std::string::npos ||
          text.find("self-signed") != std::string::npos ||
          text.find("self signed") != std::string::npos)
        return Error::make(text, ErrorCode::TlsUnknownAuthority);
      return Error::make(text, ErrorCode::TlsInvalidCertificate);
    }
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
      return Error::make(text, ErrorCode::TlsUnknownAuthority);
    case CURLE_SSL_CERTPROBLEM:
      return Error::make(text, ErrorCode::TlsInvalidCertificate);
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR: {
      long osErr = 0;
      if (easy) curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osErr);
      if (osErr != 0) {
        // The system code goes into the cause, where findErrno() reaches it; the outer code stays
        // Generic.
        return Error::wrap(text + ": " + std::strerror(static_cast<int>(osErr)),
                           Error::fromErrno(static_cast<int>(osErr)));
      }
      return Error::make(text);
    }
    default:
      return Error::make(text);
  }
}

}  // namespace velmora::core

namespace velmora::core {

namespace {

// Lets a cancellation (from any thread) interrupt the wait of one transfer.
struct Waker {
  std::mutex mu;
  // Null once detached. Waking holds mu throughout, so detach() cannot return while another thread
  // is still using the handle.
  CURLM* multi = nullptr;
  void wake() {
    std::lock_guard lk(mu);
    if (multi) curl_multi_wakeup(multi);
  }
  void detach() {
    std::lock_guard lk(mu);
    multi = nullptr;
  }
};

struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};

}  // namespace

CurlDriveResult curlDrive(
    CURL* easy, const Context& ctx,
    const std::function<bool(std::chrono::milliseconds& maxWait)>& keepGoing) {
  CurlDriveResult out;
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!multi) {
    out.code = CURLE_OUT_OF_MEMORY;
    return out;
  }
  curl_multi_add_handle(multi.get(), easy);
  auto waker = std::make_shared<Waker>();
  waker->multi = multi.get();
  {
    // The callback owns a share of the Waker, so the Waker lives as long as the callback does.
    auto sub = ctx.onCancel([waker] { waker->wake(); });
    for (;;) {
      if (ctx.done()) {
        out.interrupted = true;
        break;
      }
      int running = 0;
      if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
        out.code = CURLE_FAILED_INIT;
        break;
      }
      if (running == 0) {
        int left = 0;
        // Stands only if no completion message is found below.
        out.code = CURLE_GOT_NOTHING;
        while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left))
          if (msg->msg == CURLMSG_DONE) out.code = msg->data.result;
        break;
      }
      std::chrono::milliseconds wait{1000};
      // Deadlines are not signalled: bound each wait by the nearest one.
      if (auto dl = ctx.deadline()) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(*dl - Context::Clock::now());
        // The cast drops fractions, so 1 ms is added: 0.4 ms left waits 1 ms instead of spinning
        // on zero. With 5 s left the wait stays 1000 ms, and a passed deadline gives 0.
        wait = std::clamp(left + std::chrono::milliseconds(1), std::chrono::milliseconds(0), wait);
      }
      // The callback receives wait by reference and may change it before the poll.
      if (keepGoing && !keepGoing(wait)) {
        out.interrupted = true;
        break;
      }
      curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(wait.count()), nullptr);
    }
    // Must precede the cleanup of the multi handle, or a late cancellation could wake a freed one.
    waker->detach();
  }
  curl_multi_remove_handle(multi.get(), easy);
  return out;
}

Status curlPerform(CURL* easy, const Context& ctx) {
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
  CurlDriveResult r = curlDrive(easy, ctx);
  // errbuf lives in this stack frame while the caller keeps the handle, so the pointer must not
  // stay behind.
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
  // A transfer that completed counts as a success even if the context is cancelled right
  // afterwards.
  if (r.code == CURLE_OK && !r.interrupted) return {};
  if (auto e = ctx.err()) return fail(*e);
  return fail(curlError(r.code, easy, errbuf));
}

}  // namespace velmora::core
