#include "core/media/probe_http.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "core/http/curl_support.hpp"
#include "core/http/platform_headers.hpp"
#include "core/media/text_patterns.hpp"
#include "core/util/text.hpp"

namespace velmora::core {

namespace {

// libcurl drops a header given as "Name:" with nothing after it; "Name;"
// sends it empty.
CurlSlist curlHeaderList(const HeaderSet& headers) {
  curl_slist* list = nullptr;
  for (const auto& [name, value] : headers.all()) {
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    list = curl_slist_append(list, line.c_str());
  }
  return CurlSlist(list);
}

// What the range request learns from the headers of its final response.
struct RangeAnswer {
  long status = 0;
  std::optional<std::string> contentRange;
};

}  // namespace

HeaderSet probeRequestHeaders(int64_t first, int64_t last,
                              const std::map<std::string, std::string>& headers) {
  HeaderSet h;
  h.set("Referer", platformReferer());
  h.set("User-Agent", dlDefaultUserAgent);
  h.set("Range", fmt::format("bytes={}-{}", first, last));
  std::map<std::string, std::string> allowed;
  for (const auto& [name, value] : headers) {
    std::string key = asciiLower(trimSpace(name));
    if (key == "host" || key == "referer" || key == "range") continue;
    allowed[name] = value;
  }
  setSafeRequestHeaders(h, allowed);
  return h;
}

int64_t contentRangeTotal(std::string_view value) {
  auto digits = contentRangeTotalRe.find(value);
  if (!digits) return 0;
  int64_t total = 0;
  auto [ptr, ec] = std::from_chars(digits->data(), digits->data() + digits->size(), total);
  if (ec != std::errc() || ptr != digits->data() + digits->size()) return 0;
  return total;
}

std::optional<FetchedRange> ProbeHTTPClient::fetchRange(
    const std::string& url, int64_t first, int64_t last,
    const std::map<std::string, std::string>& headers) const {
  CurlEasy easy = newCurlEasy();
  CURL* h = easy.get();
  CurlSlist requestHeaders = curlHeaderList(probeRequestHeaders(first, last, headers));
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, requestHeaders.get());
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  share_.attach(h);

  RangeAnswer answer;
  FetchedRange out;
  TransferCallbacks cb;
  cb.header = [&](std::string_view line) {
    if (startsWithFoldASCII(line, "HTTP/")) {
      answer = {};  // a new response (after a redirect or an interim answer)
      return true;
    }
    if (line == "\r\n" || line == "\n") {
      curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.status);
      // Anything but 206 is not read: a 200 would be the whole file.
      // Interim answers and redirects are followed by another response.
      bool another = answer.status < 200 || (answer.status >= 300 && answer.status < 400);
      return another || answer.status == 206;
    }
    if (!answer.contentRange && startsWithFoldASCII(line, "content-range:")) {
      std::string_view v = line.substr(14);
      while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
      answer.contentRange = std::string(v);
    }
    return true;
  };
  cb.body = [&](std::string_view chunk) {
    if (answer.status != 206) return false;  // a redirect that was not followed
    size_t room = kProbeReadCap - out.bytes.size();
    out.bytes.append(chunk.substr(0, room));
    return chunk.size() <= room && out.bytes.size() < kProbeReadCap;
  };
  TransferOutcome result = performLimited(h, limits_, cb);
  if (!result.status) return std::nullopt;
  if (answer.status != 206 || out.bytes.empty()) return std::nullopt;
  if (result.stoppedByCaller && out.bytes.size() < kProbeReadCap) return std::nullopt;
  out.total = answer.contentRange ? contentRangeTotal(*answer.contentRange) : 0;
  return out;
}

const ProbeHTTPClient& probeHTTPClient() {
  // Never destroyed: probes may still be running on other threads at exit.
  static const ProbeHTTPClient* client = new ProbeHTTPClient();
  return *client;
}

std::optional<FetchedRange> probeFetchRange(const std::string& url, int64_t first, int64_t last,
                                            const std::map<std::string, std::string>& headers) {
  return probeHTTPClient().fetchRange(url, first, last, headers);
}

}  // namespace velmora::core
