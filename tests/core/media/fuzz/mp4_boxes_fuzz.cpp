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
  return {
      ftyp() + simpleMoov(1080, 1920) + mdat(64),
      ftyp() + mdat(200) +
          moov({mvhdV1(90000, 123456789), trak(tkhd(0, 0)),
                trak(tkhdFixed(0x07808000, 1080 << 16))}),
      ftyp() + largeBox("mdat", std::string(100, 'm')) + simpleMoov(640, 360),
      be32(0) + "mdat" + std::string(40, 'z'),
      moov({trak(box("mdia", tkhd(2, 2))), trak(tkhd(3, 3)), mvhdV0(1, 1)}),
  };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using velmora::fuzzing::expect;
  std::vector<uint8_t> exact(data, data + size);
  ByteView v(exact.data(), exact.size());
  MoovInfo full = probeFindMoovFull(v);
  MoovInfo dims = probeFindMoov(v);
  expect(full.width == dims.width && full.height == dims.height,
         "the full and the quick moov reading find the same picture size");
  int64_t at = probeLocateMoovOffset(v);
  expect(at >= -1, "a moov offset is -1 or a position");
  expect(at < 0 || static_cast<uint64_t>(at) > size ||
             (static_cast<uint64_t>(at) + 8 <= size && v.matches(static_cast<uint64_t>(at) + 4, "moov")),
         "a moov offset inside the input points at a moov box");
  probeWalkBoxes(v, 0, size, [&](const Mp4Box& b) {
    expect(b.end <= size && b.payload <= b.end, "a walked box lies inside the input");
    probeParseMoovFull(v, b.payload, b.end);
    probeParseMvhd(v, b.payload, b.end);
  });
  return 0;
}
