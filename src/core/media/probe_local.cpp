#include "core/media/probe_local.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>

#include "core/media/mp4_boxes.hpp"
#include "core/media/probe_http.hpp"

namespace velmora::core {

namespace {

std::filesystem::path fromUtf8(const std::string& s) {
  return std::filesystem::path(std::u8string(s.begin(), s.end()));
}

// count bytes at offset; a read cut short by the end of the file keeps what
// it got, any other failure gives nothing.
std::optional<std::string> readAt(std::ifstream& in, int64_t offset, int64_t count) {
  std::string buf(static_cast<size_t>(count), '\0');
  in.clear();
  if (!in.seekg(offset, std::ios::beg)) return std::nullopt;
  in.read(buf.data(), count);
  std::streamsize got = in.gcount();
  if (in.bad()) return std::nullopt;
  if (got == 0) return std::nullopt;
  buf.resize(static_cast<size_t>(got));
  return buf;
}

std::optional<MoovInfo> findIn(const std::string& bytes) {
  MoovInfo info = probeFindMoovFull(ByteView(bytes));
  if (!info.found()) return std::nullopt;
  return info;
}

LocalVideoMeta metaOf(int64_t size, const MoovInfo& info) {
  return {size, static_cast<int>(info.width), static_cast<int>(info.height),
          static_cast<int64_t>(info.durationMs)};
}

}  // namespace

LocalVideoMeta probeLocalVideoMeta(const std::string& path) {
  std::error_code ec;
  const auto p = fromUtf8(path);
  if (!std::filesystem::is_regular_file(p, ec)) return {};
  std::ifstream in(p, std::ios::binary);  // closed by its destructor on every path
  if (!in) return {};
  const auto fileSize = std::filesystem::file_size(p, ec);
  if (ec) return {};
  const auto size = static_cast<int64_t>(fileSize);
  if (size == 0) return {};

  auto head = readAt(in, 0, std::min(size, kProbeEdgeWindow));
  if (!head) return {size, 0, 0, 0};
  if (auto info = findIn(*head)) return metaOf(size, *info);

  int64_t offset = probeLocateMoovOffset(ByteView(*head));
  if (offset >= 0 && offset < size) {
    if (auto window = readAt(in, offset, std::min(size - offset, kProbeMoovWindow))) {
      if (auto info = findIn(*window)) return metaOf(size, *info);
    }
  }
  int64_t tailLen = std::min(size, kProbeEdgeWindow);
  if (auto tail = readAt(in, size - tailLen, tailLen)) {
    if (auto info = findIn(*tail)) return metaOf(size, *info);
  }
  return {size, 0, 0, 0};
}

}  // namespace velmora::core
