#include "core/media/probe_local.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>

#include "core/media/probe_remote.hpp"
#include "core/media/video_file_meta.hpp"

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

// Ranges of an open file answered as an honest server would: clipped to the
// end, with the size as the total, so the remote stages read the same
// windows from disk as they would ask a server for.
RangeFetcher fileRanges(std::ifstream& in, int64_t size) {
  return [&in, size](int64_t first, int64_t last) -> std::optional<FetchedRange> {
    if (first < 0 || first >= size || last < first) return std::nullopt;
    auto bytes = readAt(in, first, std::min(last, size - 1) - first + 1);
    if (!bytes) return std::nullopt;
    return FetchedRange{std::move(*bytes), size};
  };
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

  // The size comes from the file system, not from the reads: a file that
  // cannot be read still reports it.
  ProbedMoov probed = probeMoovWith(fileRanges(in, size), MoovDetail::WithDuration);
  if (!probed.moov) return {size, 0, 0, 0};
  int width = static_cast<int>(probed.moov->width), height = static_cast<int>(probed.moov->height);
  if (turnsSideways(probed.moov->rotation)) std::swap(width, height);
  return {size, width, height, static_cast<int64_t>(probed.moov->durationMs),
          normalRotation(probed.moov->rotation)};
}

}  // namespace velmora::core
