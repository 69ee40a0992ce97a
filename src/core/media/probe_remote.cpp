/*
 * Searches a video's byte ranges for its movie box and turns what it finds into size, width and
 * height. The search works on a fetcher passed in, so the stages stay the same whatever supplies
 * the bytes; the HTTP entry point merely wraps a URL and headers into one. The total from the head
 * answer bounds the later requests.
 */
#include "core/media/probe_remote.hpp"

#include <algorithm>

namespace velmora::core {

namespace {

std::optional<MoovInfo> findIn(const std::string& bytes, MoovDetail detail) {
  ByteView view(bytes);
  MoovInfo info =
      detail == MoovDetail::WithDuration ? probeFindMoovFull(view) : probeFindMoov(view);
  if (!info.found()) return std::nullopt;
  return info;
}

}  // namespace

ProbedMoov probeMoovWith(const RangeFetcher& fetch, MoovDetail detail) {
  auto head = fetch(0, kProbeEdgeWindow - 1);
  if (!head) return {};
  const int64_t total = head->total;
  if (auto info = findIn(head->bytes, detail)) return {total, info};
  // Without the total size neither the located window nor the tail can be
  // bounded.
  if (total <= 0) return {total, std::nullopt};

  int64_t offset = probeLocateMoovOffset(ByteView(head->bytes));
  if (offset >= 0 && offset < total) {
    // Both ends are inclusive, hence the -1 terms: offset 1000 in a 5000-byte file gives min(4999,
    // 16778215), so bytes 1000 to 4999.
    int64_t last = std::min(total - 1, offset + kProbeMoovWindow - 1);
    if (auto window = fetch(offset, last)) {
      if (auto info = findIn(window->bytes, detail)) return {total, info};
    }
    // Not there after all: the tail below is the third and last request.
  }
  // The max keeps the start from going negative when the file is smaller than the edge window.
  auto tail = fetch(std::max<int64_t>(0, total - kProbeEdgeWindow), total - 1);
  if (!tail) return {total, std::nullopt};
  return {total, findIn(tail->bytes, detail)};
}

RemoteVideoMeta probeVideoMetaWith(const RangeFetcher& fetch) {
  ProbedMoov probed = probeMoovWith(fetch, MoovDetail::Dimensions);
  if (!probed.moov) return {std::max<int64_t>(0, probed.total), 0, 0};
  return {probed.total, static_cast<int>(probed.moov->width),
          static_cast<int>(probed.moov->height)};
}

RemoteVideoMeta probeVideoMeta(const std::string& url,
                               const std::map<std::string, std::string>& headers) {
  if (url.empty()) return {};
  return probeVideoMetaWith(
      [&](int64_t first, int64_t last) { return probeFetchRange(url, first, last, headers); });
}

}  // namespace velmora::core
