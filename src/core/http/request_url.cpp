/*
 * Parses text with libcurl's URL API and reads it back as one normalised string.
 */
#include "core/http/request_url.hpp"

#include <curl/curl.h>

#include <memory>

namespace velmora::core {

namespace {

struct CurlUrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

}  // namespace

Result<std::string> requestAddress(const std::string& text) {
  std::unique_ptr<CURLU, CurlUrlDeleter> u(curl_url());
  // With no flags set, text lacking a scheme is an error, not guessed at.
  if (CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0); rc != CURLUE_OK)
    return fail(Error::make(curl_url_strerror(rc)));
  char* full = nullptr;
  if (CURLUcode rc = curl_url_get(u.get(), CURLUPART_URL, &full, 0); rc != CURLUE_OK)
    return fail(Error::make(curl_url_strerror(rc)));
  // libcurl allocated the string, so it is copied before curl_free.
  std::string out(full);
  curl_free(full);
  return out;
}

}  // namespace velmora::core
