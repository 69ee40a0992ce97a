#include "core/media/mp4_boxes.hpp"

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

// Width and height are the last two 32-bit words of a tkhd, in 16.16 form.
void considerTrackHeader(ByteView buf, const Mp4Box& tkhd, MoovInfo& best) {
  if (tkhd.end - tkhd.payload < 8) return;
  auto w = buf.u32(tkhd.end - 8);
  auto h = buf.u32(tkhd.end - 4);
  if (!w || !h) return;
  uint32_t width = *w >> 16, height = *h >> 16;
  if (width == 0 || height == 0) return;  // audio and other tracks without a picture
  if (uint64_t{width} * height > uint64_t{best.width} * best.height) {
    best.width = width;
    best.height = height;
  }
}

MoovInfo parseMoov(ByteView buf, uint64_t start, uint64_t end, bool withDuration) {
  MoovInfo info;
  probeWalkBoxes(buf, start, end, [&](const Mp4Box& child) {
    if (child.is("trak")) {
      probeWalkBoxes(buf, child.payload, child.end, [&](const Mp4Box& b) {
        if (b.is("tkhd")) considerTrackHeader(buf, b, info);
      });
    } else if (withDuration && child.is("mvhd")) {
      info.durationMs = probeParseMvhd(buf, child.payload, child.end);
    }
  });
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
