// libFuzzer entry for the box readers. Built by clang with ASan and UBSan
// (see ../CMakeLists.txt); the input is copied into a buffer of exactly its
// size so that any read past it is reported.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/media/mp4_boxes.hpp"

using namespace velmora::core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> exact(data, data + size);
  ByteView v(exact.data(), exact.size());
  MoovInfo full = probeFindMoovFull(v);
  MoovInfo dims = probeFindMoov(v);
  if (full.width != dims.width || full.height != dims.height) __builtin_trap();
  int64_t at = probeLocateMoovOffset(v);
  if (at < -1) __builtin_trap();
  if (at >= 0 && static_cast<uint64_t>(at) <= size &&
      (static_cast<uint64_t>(at) + 8 > size || !v.matches(static_cast<uint64_t>(at) + 4, "moov")))
    __builtin_trap();
  probeWalkBoxes(v, 0, size, [&](const Mp4Box& b) {
    if (b.end > size || b.payload > b.end) __builtin_trap();
    probeParseMoovFull(v, b.payload, b.end);
    probeParseMvhd(v, b.payload, b.end);
  });
  return 0;
}
