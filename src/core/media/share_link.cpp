#include "core/media/share_link.hpp"

#include <string_view>

#include "core/http/curl_support.hpp"
#include "core/http/platform_headers.hpp"
#include "core/logging/log.hpp"
#include "core/logging/log_excerpt.hpp"
#include "core/media/aweme_id.hpp"
#include "core/media/limited_transfer.hpp"
#include "core/util/text.hpp"

namespace velmora::core {

namespace {

// Only this much of the landing page is read before the connection closes.
constexpr size_t kLandingBodyLimit = 65'536;
constexpr long kMaxRedirects = 10;

struct CurlUrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// The link as a request address, or why it is not one.
Result<std::string> requestAddress(const std::string& link) {
  std::unique_ptr<CURLU, CurlUrlDeleter> u(curl_url());
  if (CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, link.c_str(), 0); rc != CURLUE_OK)
    return fail(Error::make(curl_url_strerror(rc)));
  char* full = nullptr;
  if (CURLUcode rc = curl_url_get(u.get(), CURLUPART_URL, &full, 0); rc != CURLUE_OK)
    return fail(Error::make(curl_url_strerror(rc)));
  std::string out(full);
  curl_free(full);
  return out;
}

}  // namespace

std::string fetchAwemeIDWithin(const std::string& shareLink,
                               std::chrono::milliseconds wholeRequest) {
  const std::string link(trimSpace(shareLink));
  if (link.empty()) return {};
  if (std::string id = extractAwemeID(link); !id.empty()) return id;

  auto address = requestAddress(link);
  if (!address) {
    Logf("溯源失败：请求构造异常 url={} 错误={}", logExcerpt(link), address.error());
    return {};
  }

  // A fresh handle each time: no connections are kept between resolutions.
  CurlEasy easy = newCurlEasy();
  CURL* h = easy.get();
  CurlSlist headers(
      curl_slist_append(nullptr, (std::string("User-Agent: ") + dlDefaultUserAgent).c_str()));
  curl_easy_setopt(h, CURLOPT_URL, address->c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");

  size_t bodyRead = 0;
  TransferCallbacks cb;
  cb.body = [&](std::string_view chunk) {
    bodyRead += chunk.size();
    return bodyRead < kLandingBodyLimit;
  };
  TransferOutcome result = performLimited(h, TransferLimits{wholeRequest, {}}, cb);
  // Once the landing page's headers are in, a failure while reading its body
  // does not matter: only the address is wanted.
  if (!result.status && !result.responseStarted) {
    Logf("溯源失败：短链请求异常 url={} 错误={}", logExcerpt(link), result.status.error());
    return {};
  }

  char* effective = nullptr;
  curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
  const std::string landing = effective ? effective : *address;
  if (std::string id = extractAwemeID(landing); !id.empty()) return id;
  Logf("溯源失败：落地页无法提取作品 id url={} 落地={}", logExcerpt(link), logExcerpt(landing));
  return {};
}

std::string FetchAwemeID(const std::string& shareLink) {
  return fetchAwemeIDWithin(shareLink, std::chrono::seconds(8));
}

}  // namespace velmora::core
