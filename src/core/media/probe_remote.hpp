#pragma once
// Width, height and size of a remote MP4 from at most three range requests:
// the head, then the window where the head says the moov starts, then (only
// when that cannot be located) the tail.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "core/media/probe_http.hpp"

namespace velmora::core {

struct RemoteVideoMeta {
  int64_t size = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const RemoteVideoMeta&, const RemoteVideoMeta&) = default;
};

// Fetches bytes first..last (inclusive); nothing when that failed.
using RangeFetcher = std::function<std::optional<FetchedRange>(int64_t first, int64_t last)>;

// The probe's stages over any source of ranges. Never fails: zeros.
RemoteVideoMeta probeVideoMetaWith(const RangeFetcher& fetch);

// The same over HTTP with probeHTTPClient; an empty URL gives zeros.
RemoteVideoMeta probeVideoMeta(const std::string& url,
                               const std::map<std::string, std::string>& headers);

// The operation behind the local method ProbeVideoMeta.
inline RemoteVideoMeta ProbeVideoMeta(const std::string& url,
                                      const std::map<std::string, std::string>& headers) {
  return probeVideoMeta(url, headers);
}

}  // namespace velmora::core
