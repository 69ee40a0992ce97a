#include "core/media/probe_remote.hpp"

#include <algorithm>

#include "core/media/mp4_boxes.hpp"

namespace velmora::core {

namespace {

std::optional<MoovInfo> findIn(const std::string& bytes) {
  MoovInfo info = probeFindMoov(ByteView(bytes));
  if (!info.found()) return std::nullopt;
  return info;
}

RemoteVideoMeta metaOf(int64_t total, const MoovInfo& info) {
  return {total, static_cast<int>(info.width), static_cast<int>(info.height)};
}

}  // namespace

RemoteVideoMeta probeVideoMetaWith(const RangeFetcher& fetch) {
  auto head = fetch(0, kProbeEdgeWindow - 1);
  if (!head) return {};
  const int64_t total = head->total;
  if (auto info = findIn(head->bytes)) return metaOf(total, *info);
  // Without the total size neither the located window nor the tail can be
  // bounded.
  if (total <= 0) return {};

  int64_t offset = probeLocateMoovOffset(ByteView(head->bytes));
  if (offset >= 0 && offset < total) {
    int64_t last = std::min(total - 1, offset + kProbeMoovWindow - 1);
    if (auto window = fetch(offset, last)) {
      if (auto info = findIn(window->bytes)) return metaOf(total, *info);
    }
    // Not there after all: the tail below is the third and last request.
  }
  auto tail = fetch(std::max<int64_t>(0, total - kProbeEdgeWindow), total - 1);
  if (!tail) return {total, 0, 0};
  if (auto info = findIn(tail->bytes)) return metaOf(total, *info);
  return {total, 0, 0};
}

RemoteVideoMeta probeVideoMeta(const std::string& url,
                               const std::map<std::string, std::string>& headers) {
  if (url.empty()) return {};
  return probeVideoMetaWith(
      [&](int64_t first, int64_t last) { return probeFetchRange(url, first, last, headers); });
}

}  // namespace velmora::core
