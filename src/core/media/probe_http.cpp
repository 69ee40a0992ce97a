/*
 * Fetches one byte range of a remote file and returns it with the file's total size where the
 * server names one. fetchRange builds the headers through probeRequestHeaders, accepts only a 206
 * answer, collects the body and reads the total from Content-Range. Failures come back as an empty
 * optional without a reason. probeFetchRange does the same through one client shared by the whole
 * process.
 */
#include "core/media/probe_http.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "core/http/platform_headers.hpp"
#include "core/media/text_patterns.hpp"
#include "core/util/text.hpp"

namespace velmora::core {

HeaderSet probeRequestHeaders(int64_t first, int64_t last,
                              const std::map<std::string, std::string>& headers) {
  HeaderSet h;
  h.set("Referer", platformReferer());
  h.set("User-Agent", dlDefaultUserAgent);
  // Both ends are inclusive: first 0 and last 1023 ask for 1024 bytes.
  h.set("Range", fmt::format("bytes={}-{}", first, last));
  std::map<std::string, std::string> allowed;
  for (const auto& [name, value] : headers) {
    // Trimming and lowercasing serve the comparison only, so " Range " is caught too while allowed
    // keeps the caller's spelling. Letting range through could ask for other bytes than first to
    // last.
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
  // Digits too large for int64_t end up here and give 0, the same "unknown" as a value the pattern
  // does not match.
  if (ec != std::errc() || ptr != digits->data() + digits->size()) return 0;
  return total;
}

std::optional<FetchedRange> ProbeHTTPClient::fetchRange(
    const std::string& url, int64_t first, int64_t last,
    const std::map<std::string, std::string>& headers) const {
  HttpRequest req;
  req.url = url;
  HeaderSet fields = probeRequestHeaders(first, last, headers);
  if (!fields.has("Accept")) fields.set("Accept", "*/*");
  req.addHeaders(fields);
  req.limits = limits_;
  req.maxBodyBytes = kProbeReadCap;

  FetchedRange out;
  // Anything but 206 is not read: a 200 would be the whole file.
  auto onHead = [](const HttpResponseHead& head) { return head.status == 206; };
  auto sink = [&](std::string_view piece) -> Status {
    out.bytes.append(piece);
    return {};
  };
  HttpOutcome result = client_.send(Context::background(), req, onHead, sink);
  // A longer answer than the cap still gives its first kProbeReadCap bytes.
  if (!result.ok() && result.kind != HttpErrorKind::TooLarge) return std::nullopt;
  // The status is tested again here, so no other answer passes, however send reports a head that
  // onHead refused. An empty 206 counts as a failure too.
  if (result.head.status != 206 || out.bytes.empty()) return std::nullopt;
  const std::string* contentRange = result.head.headers.first("Content-Range");
  // A missing Content-Range does not fail the fetch; the bytes are returned with a total of 0.
  out.total = contentRange ? contentRangeTotal(*contentRange) : 0;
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
