// Random and mutated inputs for the box readers, each placed against a
// guard page: any read outside the input crashes the test. Deterministic
// (fixed seed and count) and quick.
#include <gtest/gtest.h>

#include <random>

#include "box_builder.hpp"
#include "core/media/mp4_boxes.hpp"
#include "guarded_bytes.hpp"

namespace velmora::core {
namespace {

using namespace velmora::testing;

std::vector<std::string> seeds() {
  return {
      ftyp() + simpleMoov(1080, 1920) + mdat(64),
      ftyp() + mdat(200) +
          moov({mvhdV1(90000, 123456789), trak(tkhd(0, 0)),
                trak(tkhdFixed(0x07808000, 1080 << 16))}),
      ftyp() + largeBox("mdat", std::string(100, 'm')) + simpleMoov(640, 360),
      be32(0) + "mdat" + std::string(40, 'z'),
      moov({trak(box("mdia", tkhd(2, 2))), trak(tkhd(3, 3)), mvhdV0(1, 1)}),
      std::string(64, 'm'),
  };
}

// Replaces 4 bytes with a value a size field is likely to trip over.
void plantSize(std::string& s, std::mt19937& rng) {
  if (s.size() < 4) return;
  const uint32_t tricky[] = {0,
                             1,
                             7,
                             8,
                             15,
                             16,
                             0x7fffffff,
                             0xffffffff,
                             static_cast<uint32_t>(s.size()),
                             static_cast<uint32_t>(s.size() + 1)};
  size_t at = std::uniform_int_distribution<size_t>(0, s.size() - 4)(rng);
  uint32_t v = tricky[std::uniform_int_distribution<size_t>(0, std::size(tricky) - 1)(rng)];
  s.replace(at, 4, be32(v));
}

std::string mutate(std::string s, std::mt19937& rng) {
  std::uniform_int_distribution<int> op(0, 5);
  int rounds = std::uniform_int_distribution<int>(1, 6)(rng);
  for (int r = 0; r < rounds; ++r) {
    switch (op(rng)) {
      case 0:  // flip a byte
        if (!s.empty())
          s[std::uniform_int_distribution<size_t>(0, s.size() - 1)(rng)] ^=
              static_cast<char>(rng());
        break;
      case 1:
        plantSize(s, rng);
        break;
      case 2:  // cut the end
        if (!s.empty()) s.resize(std::uniform_int_distribution<size_t>(0, s.size() - 1)(rng));
        break;
      case 3:  // cut the front, as a window starting mid-file would
        if (!s.empty()) s.erase(0, std::uniform_int_distribution<size_t>(0, s.size() - 1)(rng));
        break;
      case 4: {  // plant a box type where the scan will look
        const char* types[] = {"moov", "trak", "tkhd", "mvhd", "mdat"};
        size_t at = s.size() < 4 ? 0 : std::uniform_int_distribution<size_t>(0, s.size() - 4)(rng);
        s.replace(at, std::min<size_t>(4, s.size() - at), types[rng() % 5]);
        break;
      }
      default: {  // pure noise
        std::string noise(std::uniform_int_distribution<size_t>(0, 64)(rng), '\0');
        for (char& c : noise) c = static_cast<char>(rng());
        s.insert(std::min(s.size(), static_cast<size_t>(rng() % (s.size() + 1))), noise);
      }
    }
  }
  return s;
}

void exercise(ByteView v, std::mt19937& rng) {
  const uint64_t len = v.size();
  probeFindMoov(v);
  probeFindMoovFull(v);
  int64_t at = probeLocateMoovOffset(v);
  // Either the walk ended inside, or it names the moov, or it points past the window.
  if (at >= 0 && static_cast<uint64_t>(at) <= len) {
    ASSERT_LE(static_cast<uint64_t>(at) + 8, len);
    ASSERT_TRUE(v.matches(static_cast<uint64_t>(at) + 4, "moov"));
  }
  ASSERT_GE(at, -1);
  uint64_t a = len ? rng() % (len + 16) : rng() % 16;
  uint64_t b = len ? rng() % (len + 16) : rng() % 16;
  probeWalkBoxes(v, a, b, [&](const Mp4Box& box) {
    ASSERT_LE(box.end, len);
    ASSERT_LE(box.start, box.payload);
    ASSERT_LE(box.payload, box.end);
  });
  probeParseMoovFull(v, a, b);
  probeParseMvhd(v, a, b);
  probeParseMvhd(v, a, ~uint64_t{0});
}

TEST(BoxFuzz, MutatedInputsNeverReadOutsideTheirBytes) {
  std::mt19937 rng(20240611);
  GuardedBytes guarded(1 << 16);
  const auto base = seeds();
  for (int i = 0; i < 20000; ++i) {
    std::string input = mutate(base[i % base.size()], rng);
    if (input.size() > (1 << 16)) input.resize(1 << 16);
    exercise(guarded.atEnd(input), rng);
    exercise(guarded.atStart(input), rng);
    if (HasFatalFailure()) {
      ADD_FAILURE() << "input #" << i << " of " << input.size() << " bytes";
      return;
    }
  }
}

TEST(BoxFuzz, RandomBytesNeverReadOutsideTheirBytes) {
  std::mt19937 rng(7);
  GuardedBytes guarded(4096);
  for (int i = 0; i < 5000; ++i) {
    std::string input(rng() % 4096, '\0');
    for (char& c : input) c = static_cast<char>(rng() & 0x7f);  // ASCII so "moov" is not too rare
    exercise(guarded.atEnd(input), rng);
    exercise(guarded.atStart(input), rng);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace velmora::core
