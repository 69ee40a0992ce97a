// libFuzzer entry for the box readers. The input is copied into a buffer of
// exactly its size so that any read past it is reported.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "../box_builder.hpp"
#include "core/media/mp4_boxes.hpp"
#include "support/fuzz/fuzz_target.hpp"

using namespace velmora::core;

std::vector<std::string> velmora::fuzzing::seeds() {
  using namespace velmora::testing;
  // A fast-start file, a file with its movie at the end, a 64-bit box size,
  // a box that runs to the end, and tracks nested where they do not belong.
  return {
      ftyp() + simpleMoov(720, 1280, 90000, 1350000) + mdat(32),
      ftyp() + mdat(96, '\0') + moov({mvhdV1(600, 9000), trak(tkhdFixed(0x02d00000, 0x05000000))}),
      ftyp() + largeBox("free", std::string(24, 'f')) + simpleMoov(1920, 1080),
      ftyp() + be32(0) + "mdat" + std::string(16, 'z'),
      moov({mvhdV0(0, 0), trak(box("edts", tkhd(4, 4))), trak(tkhd(0x7fff, 1))}),
  };
}

void velmora::fuzzing::check(std::string_view input) {
  using velmora::fuzzing::expect;
  std::vector<uint8_t> exact(input.begin(), input.end());
  const size_t size = exact.size();
  ByteView v(exact.data(), exact.size());
  MoovInfo full = probeFindMoovFull(v);
  MoovInfo dims = probeFindMoov(v);
  expect(full.width == dims.width && full.height == dims.height,
         "the full and the quick moov reading find the same picture size");
  int64_t at = probeLocateMoovOffset(v);
  expect(at >= -1, "a moov offset is -1 or a position");
  expect(at < 0 || static_cast<uint64_t>(at) > size ||
             (static_cast<uint64_t>(at) + 8 <= size &&
              v.matches(static_cast<uint64_t>(at) + 4, "moov")),
         "a moov offset inside the input points at a moov box");
  probeWalkBoxes(v, 0, size, [&](const Mp4Box& b) {
    expect(b.end <= size && b.payload <= b.end, "a walked box lies inside the input");
    probeParseMoovFull(v, b.payload, b.end);
    probeParseMvhd(v, b.payload, b.end);
  });
}
