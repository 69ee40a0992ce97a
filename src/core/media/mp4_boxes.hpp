#pragma once
// Reading the few MP4 (ISO base media file) boxes that carry a video's
// dimensions and duration. All positions are absolute offsets into the view;
// nothing here ever reads outside it, whatever the size fields claim.
#include <cstdint>
#include <functional>
#include <string_view>

#include "core/media/byte_view.hpp"

namespace velmora::core {

struct Mp4Box {
  uint64_t start = 0;    // first byte of the header
  uint64_t payload = 0;  // first byte after the header
  uint64_t end = 0;      // one past the last byte
  char type[4] = {};

  bool is(std::string_view fourcc) const {
    return fourcc.size() == 4 && std::string_view(type, 4) == fourcc;
  }
};

// What a movie box tells: the largest video track's size as stored, the
// movie duration when asked for, and the degrees that track is turned for
// display.
struct MoovInfo {
  uint32_t width = 0;
  uint32_t height = 0;
  uint64_t durationMs = 0;
  // From the track's matrix composed with the movie's, measured as ffprobe
  // measures the "rotation" of its display matrix (so a file tagged
  // rotate=90 gives 90); 0 for an identity or degenerate matrix.
  double rotation = 0;

  bool found() const { return width > 0 && height > 0; }
  friend bool operator==(const MoovInfo&, const MoovInfo&) = default;
};

using BoxVisitor = std::function<void(const Mp4Box&)>;

// Visits the boxes lying one after another in [start, end) (end is clamped
// to the view). Size 1 reads a 64-bit size after the type; size 0 runs to
// end. Stops at the first box that is shorter than its header or runs past
// end.
void probeWalkBoxes(ByteView buf, uint64_t start, uint64_t end, const BoxVisitor& visit);

// Movie duration in milliseconds from an mvhd payload (versions 0 and 1);
// 0 when the box is short, lies outside the view or has no timescale.
uint64_t probeParseMvhd(ByteView buf, uint64_t payloadStart, uint64_t boxEnd);

// The largest video track of the moov payload [start, end): integer parts of
// the 16.16 tkhd width and height, and its rotation; the first of equal areas
// wins. The full form also takes the duration from mvhd.
MoovInfo probeParseMoov(ByteView buf, uint64_t start, uint64_t end);
MoovInfo probeParseMoovFull(ByteView buf, uint64_t start, uint64_t end);

// Scans every offset for a "moov" whose 32-bit size keeps it wholly inside
// the window and returns the first one naming a video size; zeros otherwise.
// Works on windows that start anywhere in a file.
MoovInfo probeFindMoov(ByteView buf);
MoovInfo probeFindMoovFull(ByteView buf);

// Where the moov starts, judged by walking the top-level boxes of a head
// window from offset 0: the moov's own offset, or the offset of the first
// box beyond the window (most likely the moov behind the media data); -1
// when the walk ends inside the window.
int64_t probeLocateMoovOffset(ByteView buf);

// The 2x2 part of an MP4 transformation matrix (16.16 values as numbers), in
// the file's order a b / c d.
struct Mp4Matrix {
  double a = 1, b = 0, c = 0, d = 1;
  Mp4Matrix then(const Mp4Matrix& movie) const;
  // Degrees as ffprobe reports them for a display matrix; 0 when the matrix
  // collapses a dimension.
  double rotation() const;
};

// The matrix whose nine 32-bit words start at offset; identity when they do
// not all lie inside the view.
Mp4Matrix probeReadMatrix(ByteView buf, uint64_t offset);

}  // namespace velmora::core
