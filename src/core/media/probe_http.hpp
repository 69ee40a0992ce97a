#pragma once
// Byte-range requests for the remote MP4 probe.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/http/header_set.hpp"
#include "core/http/http_client.hpp"

namespace velmora::core {

// Head and tail windows, the located window and the most a range answer may
// deliver.
inline constexpr int64_t kProbeEdgeWindow = 262'144;
inline constexpr int64_t kProbeMoovWindow = 16'777'216;
inline constexpr size_t kProbeReadCap = 16'778'240;

struct FetchedRange {
  std::string bytes;
  int64_t total = 0;  // from Content-Range; 0 when unknown
};

// The request headers of a range request: Referer, User-Agent and Range,
// then the caller's headers except Host, Referer and Range (after the usual
// filtering of connection-level names and line breaks).
HeaderSet probeRequestHeaders(int64_t first, int64_t last,
                              const std::map<std::string, std::string>& headers);

// The total size a Content-Range value announces ("bytes 0-9/123" → 123);
// 0 for "*", a missing total or one too large to hold.
int64_t contentRangeTotal(std::string_view value);

// The one HTTP client of all probe requests: shared connections, proxy from
// the environment, redirects followed, http and https only.
class ProbeHTTPClient {
 public:
  static constexpr TransferLimits kDefaultLimits{std::chrono::seconds(8), std::chrono::seconds(5)};
  explicit ProbeHTTPClient(TransferLimits limits = kDefaultLimits) : limits_(limits) {}

  // GET bytes first..last. Nothing unless the answer is 206 with a non-empty
  // body that arrives whole (up to kProbeReadCap bytes are kept); any other
  // status ends the request before its body is read.
  std::optional<FetchedRange> fetchRange(const std::string& url, int64_t first, int64_t last,
                                         const std::map<std::string, std::string>& headers) const;

 private:
  TransferLimits limits_;
  HttpClient client_;
};

const ProbeHTTPClient& probeHTTPClient();

// probeHTTPClient().fetchRange(...)
std::optional<FetchedRange> probeFetchRange(const std::string& url, int64_t first, int64_t last,
                                            const std::map<std::string, std::string>& headers);

}  // namespace velmora::core
