#include "core/media/mp4_boxes.hpp"

#include <cmath>
#include <limits>

namespace velmora::core {

namespace {

constexpr uint64_t kHeader = 8;
constexpr uint64_t kLargeHeader = 16;

// Size and header length of the box at pos, read as the walkers do; nothing
// when the header itself does not fit before end.
struct BoxHeader {
  uint64_t size = 0;  // 0 for "runs to the end"
  uint64_t header = kHeader;
};

std::optional<BoxHeader> readHeader(ByteView buf, uint64_t pos, uint64_t end) {
  if (end - pos < kHeader) return std::nullopt;
  auto size32 = buf.u32(pos);
  if (!size32) return std::nullopt;
  if (*size32 == 1) {
    if (end - pos < kLargeHeader) return std::nullopt;
    auto size64 = buf.u64(pos + 8);
    if (!size64) return std::nullopt;
    return BoxHeader{*size64, kLargeHeader};
  }
  return BoxHeader{*size32, kHeader};
}

Mp4Box boxAt(ByteView buf, uint64_t pos, uint64_t header, uint64_t size) {
  Mp4Box box;
  box.start = pos;
  box.payload = pos + header;
  box.end = pos + size;
  for (int i = 0; i < 4; ++i) box.type[i] = static_cast<char>(*buf.u8(pos + 4 + i));
  return box;
}

// The matrix sits right before width and height in both tkhd versions; in
// mvhd it follows rate, volume and reserved bytes whose length depends on the
// version.
constexpr uint64_t kTkhdMatrixFromEnd = 8 + 36;
constexpr uint64_t kMvhdMatrixV0 = 36;
constexpr uint64_t kMvhdMatrixV1 = 48;
constexpr uint64_t kMatrixBytes = 36;

// Width and height are the last two 32-bit words of a tkhd, in 16.16 form.
void considerTrackHeader(ByteView buf, const Mp4Box& tkhd, MoovInfo& best, Mp4Matrix& bestMatrix) {
  if (tkhd.end - tkhd.payload < 8) return;
  auto w = buf.u32(tkhd.end - 8);
  auto h = buf.u32(tkhd.end - 4);
  if (!w || !h) return;
  uint32_t width = *w >> 16, height = *h >> 16;
  if (width == 0 || height == 0) return;  // audio and other tracks without a picture
  if (uint64_t{width} * height > uint64_t{best.width} * best.height) {
    best.width = width;
    best.height = height;
    bestMatrix = tkhd.end - tkhd.payload >= kTkhdMatrixFromEnd
                     ? probeReadMatrix(buf, tkhd.end - kTkhdMatrixFromEnd)
                     : Mp4Matrix{};
  }
}

Mp4Matrix movieMatrix(ByteView buf, const Mp4Box& mvhd) {
  auto version = buf.u8(mvhd.payload);
  if (!version || mvhd.payload >= mvhd.end) return {};
  const uint64_t at = mvhd.payload + (*version == 1 ? kMvhdMatrixV1 : kMvhdMatrixV0);
  if (at > mvhd.end || mvhd.end - at < kMatrixBytes) return {};
  // A movie matrix that collapses the picture is a broken header, not a
  // reason to lose the track's own turn.
  const Mp4Matrix m = probeReadMatrix(buf, at);
  return m.a * m.d - m.b * m.c == 0 ? Mp4Matrix{} : m;
}

MoovInfo parseMoov(ByteView buf, uint64_t start, uint64_t end, bool withDuration) {
  MoovInfo info;
  Mp4Matrix track, movie;
  probeWalkBoxes(buf, start, end, [&](const Mp4Box& child) {
    if (child.is("trak")) {
      probeWalkBoxes(buf, child.payload, child.end, [&](const Mp4Box& b) {
        if (b.is("tkhd")) considerTrackHeader(buf, b, info, track);
      });
    } else if (child.is("mvhd")) {
      movie = movieMatrix(buf, child);
      if (withDuration) info.durationMs = probeParseMvhd(buf, child.payload, child.end);
    }
  });
  if (info.found()) info.rotation = track.then(movie).rotation();
  return info;
}

MoovInfo findMoov(ByteView buf, bool withDuration) {
  const uint64_t len = buf.size();
  for (uint64_t i = buf.find('m', 4); i + 4 <= len; i = buf.find('m', i + 1)) {
    if (!buf.matches(i, "moov")) continue;
    uint64_t size = *buf.u32(i - 4);
    uint64_t boxStart = i - 4;
    if (size < kHeader || size > len - boxStart) continue;
    MoovInfo info = parseMoov(buf, i + 4, boxStart + size, withDuration);
    if (info.found()) return info;
  }
  return {};
}

}  // namespace

void probeWalkBoxes(ByteView buf, uint64_t start, uint64_t end, const BoxVisitor& visit) {
  if (end > buf.size()) end = buf.size();
  uint64_t pos = start;
  while (pos <= end) {
    auto h = readHeader(buf, pos, end);
    if (!h) return;
    uint64_t size = h->size == 0 ? end - pos : h->size;
    if (size < h->header || size > end - pos) return;
    visit(boxAt(buf, pos, h->header, size));
    pos += size;
  }
}

uint64_t probeParseMvhd(ByteView buf, uint64_t payloadStart, uint64_t boxEnd) {
  if (boxEnd > buf.size() || payloadStart > boxEnd) return 0;
  const uint64_t len = boxEnd - payloadStart;
  if (len < 4) return 0;
  std::optional<uint32_t> timescale;
  std::optional<uint64_t> duration;
  if (*buf.u8(payloadStart) == 1) {
    if (len < 32) return 0;
    timescale = buf.u32(payloadStart + 20);
    duration = buf.u64(payloadStart + 24);
  } else {
    if (len < 20) return 0;
    timescale = buf.u32(payloadStart + 12);
    duration = buf.u32(payloadStart + 16);
  }
  if (!timescale || !duration || *timescale == 0) return 0;
  return *duration * 1000 / *timescale;  // unsigned, wraps like the container's own arithmetic
}

MoovInfo probeParseMoov(ByteView buf, uint64_t start, uint64_t end) {
  return parseMoov(buf, start, end, false);
}

MoovInfo probeParseMoovFull(ByteView buf, uint64_t start, uint64_t end) {
  return parseMoov(buf, start, end, true);
}

MoovInfo probeFindMoov(ByteView buf) {
  return findMoov(buf, false);
}
MoovInfo probeFindMoovFull(ByteView buf) {
  return findMoov(buf, true);
}

Mp4Matrix probeReadMatrix(ByteView buf, uint64_t offset) {
  if (offset > buf.size() || buf.size() - offset < kMatrixBytes) return {};
  auto fixed = [&](uint64_t word) {
    return static_cast<double>(static_cast<int32_t>(*buf.u32(offset + 4 * word))) / 65536.0;
  };
  return Mp4Matrix{fixed(0), fixed(1), fixed(3), fixed(4)};
}

Mp4Matrix Mp4Matrix::then(const Mp4Matrix& m) const {
  // Row vectors, as the container applies them: the track's matrix first.
  return Mp4Matrix{a * m.a + b * m.c, a * m.b + b * m.d, c * m.a + d * m.c, c * m.b + d * m.d};
}

double Mp4Matrix::rotation() const {
  const double scaleX = std::hypot(a, c), scaleY = std::hypot(b, d);
  if (scaleX == 0 || scaleY == 0 || !std::isfinite(scaleX) || !std::isfinite(scaleY)) return 0;
  constexpr double kDegrees = 180.0 / 3.14159265358979323846;
  // The file's integers have no negative zero; a product of ours can, and
  // atan2 would read it as the other half turn.
  auto plain = [](double v) { return v == 0 ? 0.0 : v; };
  const double r = -std::atan2(plain(b / scaleY), plain(a / scaleX)) * kDegrees;
  return plain(r);
}

int64_t probeLocateMoovOffset(ByteView buf) {
  const uint64_t len = buf.size();
  constexpr uint64_t kMaxOffset = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  uint64_t off = 0;
  while (true) {
    auto h = readHeader(buf, off, len);
    if (!h || h->size == 0 || h->size < h->header) return -1;
    if (buf.matches(off + 4, "moov")) return static_cast<int64_t>(off);
    if (h->size > kMaxOffset - off) return -1;
    off += h->size;
    if (off > len) return static_cast<int64_t>(off);
  }
}

}  // namespace velmora::core
