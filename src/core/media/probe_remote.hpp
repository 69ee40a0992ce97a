#pragma once
// Width, height and size of a remote MP4 from at most three range requests:
// the head, then the window where the head says the moov starts, then (only
// when that cannot be located) the tail.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "core/media/mp4_boxes.hpp"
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

// How much of a found movie box to read: its duration costs a parse of the
// mvhd that the remote answer has no field for.
enum class MoovDetail { Dimensions, WithDuration };

// Where the stages ended: the total the first answer announced (0 when
// unknown or when it failed) and the movie box, if one was found.
struct ProbedMoov {
  int64_t total = 0;
  std::optional<MoovInfo> moov;
};

// The probe's stages over any source of ranges: the head, then the located
// window, then the tail, each tried only while the moov is still missing.
ProbedMoov probeMoovWith(const RangeFetcher& fetch, MoovDetail detail);

// The stages as the remote probe reports them. Never fails: zeros.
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
