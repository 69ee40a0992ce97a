#include "core/http/curl_support.hpp"

#include <cstring>
#include <mutex>
#include <string>

namespace velmora::core {

void curlGlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CurlEasy newCurlEasy() {
  curlGlobalInit();
  CurlEasy h(curl_easy_init());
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
      if (text.find("issuer") != std::string::npos || text.find("self-signed") != std::string::npos ||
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
int abortWhenDone(void* p, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const Context*>(p)->done() ? 1 : 0;
}
}  // namespace

Status curlPerform(CURL* easy, const Context& ctx) {
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, abortWhenDone);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &ctx);
  CURLcode rc = curl_easy_perform(easy);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
  if (rc == CURLE_OK) return {};
  if (auto e = ctx.err()) return fail(*e);
  return fail(curlError(rc, easy, errbuf));
}

}  // namespace velmora::core
