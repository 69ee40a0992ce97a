#include "core/media/share_link.hpp"

#include <string_view>

#include "core/http/http_client.hpp"
#include "core/http/platform_headers.hpp"
#include "core/http/request_url.hpp"
#include "core/logging/log.hpp"
#include "core/logging/log_excerpt.hpp"
#include "core/media/aweme_id.hpp"
#include "core/util/text.hpp"

namespace velmora::core {

namespace {

// Only this much of the landing page is read before the connection closes.
constexpr size_t kLandingBodyLimit = 65'536;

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

  // A client of its own each time: no connections are kept between resolutions.
  HttpClient client(false);
  HttpRequest req;
  req.url = *address;
  req.headers = {{"User-Agent", dlDefaultUserAgent}, {"Accept", "*/*"}};
  req.limits.whole = wholeRequest;
  req.maxBodyBytes = kLandingBodyLimit;
  HttpOutcome result = client.send(Context::background(), req);
  // Once the landing page's headers are in, a failure while reading its body
  // does not matter: only the address is wanted.
  if (!result.ok() && !result.headComplete) {
    Logf("溯源失败：短链请求异常 url={} 错误={}", logExcerpt(link), *result.error);
    return {};
  }

  const std::string& landing = result.head.url;
  if (std::string id = extractAwemeID(landing); !id.empty()) return id;
  Logf("溯源失败：落地页无法提取作品 id url={} 落地={}", logExcerpt(link), logExcerpt(landing));
  return {};
}

std::string FetchAwemeID(const std::string& shareLink) {
  return fetchAwemeIDWithin(shareLink, std::chrono::seconds(8));
}

}  // namespace velmora::core
