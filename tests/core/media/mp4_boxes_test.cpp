// The box walker and the moov/mvhd/tkhd readers over hand-made bytes.
#include "core/media/mp4_boxes.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "box_builder.hpp"

namespace velmora::core {
namespace {

using namespace velmora::testing;

// Checks the MP4 readers over bytes built in memory, from the plain box walk up to the search for
// a whole moov and the guess at where one starts. walk() turns the walker's callbacks into a list
// of Seen, so a case can compare positions as well as types. Offsets count from the start of the
// buffer, not of the range walked. parseWhole() and the mvhd tests hand over a payload that starts
// at 8, behind the 32-bit size and the type.
struct Seen {
  uint64_t start, payload, end;
  std::string type;
  // Compares all four fields, which lets EXPECT_EQ work on whole vectors of boxes.
  bool operator==(const Seen&) const = default;
};

std::vector<Seen> walk(const std::string& bytes, uint64_t start, uint64_t end) {
  std::vector<Seen> out;
  probeWalkBoxes(ByteView(bytes), start, end, [&](const Mp4Box& b) {
    // The type is four characters taken by length, so no terminating zero is relied on.
    out.push_back({b.start, b.payload, b.end, std::string(b.type, 4)});
  });
  return out;
}

TEST(WalkBoxes, VisitsEachBoxOfTheRangeWithItsHeaderAndEnd) {
  std::string bytes =
      concat({box("ftyp", "abcd"), largeBox("mdat", "0123456789"), box("free", "")});
  // The ordinary header is 8 bytes and the 64-bit one 16. So ftyp ends at 8 + 4 = 12, the mdat
  // payload starts at 12 + 16 = 28 and ends at 38, and the empty free box has its payload and its
  // end both at 46.
  EXPECT_EQ(walk(bytes, 0, bytes.size()),
            (std::vector<Seen>{{0, 8, 12, "ftyp"}, {12, 28, 38, "mdat"}, {38, 46, 46, "free"}}));
}

TEST(WalkBoxes, SizeZeroRunsToTheEndOfTheRange) {
  std::string bytes = box("ftyp", "abcd") + be32(0) + "mdat" + std::string(20, 'x');
  // The open-ended mdat starts at 12, has its payload at 20, and takes the remaining 20 bytes up
  // to 40.
  EXPECT_EQ(walk(bytes, 0, bytes.size()),
            (std::vector<Seen>{{0, 8, 12, "ftyp"}, {12, 20, 40, "mdat"}}));
  // Runs to the end of the range given, not of the buffer.
  EXPECT_EQ(walk(bytes, 12, 30), (std::vector<Seen>{{12, 20, 30, "mdat"}}));
}

TEST(WalkBoxes, StopsAtTheFirstBoxThatDoesNotFit) {
  const std::string ok = box("free", "abcd");
  // The overflow case is chosen so that a plain addition would look valid: start 12 plus 2^64 - 4
  // wraps round to 8, which lies inside the range. The size has to be compared with the room left,
  // not added first.
  struct Case {
    const char* name;
    std::string tail;
  } cases[] = {
      {"size below the 8-byte header", be32(7) + "junk" + std::string(8, 'x')},
      {"size past the range", be32(100) + "junk" + std::string(8, 'x')},
      {"64-bit size below its 16-byte header", be32(1) + "junk" + be64(15) + "xxxx"},
      {"64-bit size past the range", be32(1) + "junk" + be64(1000) + "x"},
      {"64-bit size that would overflow",
       be32(1) + "junk" + be64(std::numeric_limits<uint64_t>::max() - 3)},
      {"64-bit form with its size field cut off", be32(1) + "junk" + "1234567"},
      {"fewer than 8 bytes left", "1234567"},
  };
  for (const auto& c : cases) {
    // A good box follows the bad bytes, so a walker that skipped ahead or searched for the next
    // header would report a second box and fail the comparison.
    std::string bytes = ok + c.tail + ok;
    EXPECT_EQ(walk(bytes, 0, bytes.size()), (std::vector<Seen>{{0, 8, 12, "free"}})) << c.name;
  }
}

TEST(WalkBoxes, NeverLooksPastTheBufferWhateverEndSays) {
  std::string bytes = box("free", "abcd") + be32(0) + "mdat";
  // The buffer holds 20 bytes, so the box of size 0 ends there and not at the end passed in.
  EXPECT_EQ(walk(bytes, 0, 1u << 30),
            (std::vector<Seen>{{0, 8, 12, "free"}, {12, 20, 20, "mdat"}}));
  // A start behind the buffer and an end before the start both visit nothing.
  EXPECT_TRUE(walk(bytes, 100, 200).empty());
  EXPECT_TRUE(walk(bytes, 12, 4).empty());
}

struct MvhdCase {
  const char* name;
  std::string box;
  uint64_t wantMs;
};

TEST(ParseMvhd, ReadsBothVersionsAndTruncates) {
  // The result is duration * 1000 / timescale in whole milliseconds: 1001 * 1000 / 3 gives 333666.
  // Version 0 needs 20 payload bytes, five 32-bit words up to the duration. Version 1 has 64-bit
  // times and duration and needs 4 + 8 + 8 + 4 + 8 = 32, so 31 is one short. The version 1
  // duration of 6,480,000,000 ticks would not fit 32 bits. A timescale of 0 answers 0 instead of
  // dividing.
  MvhdCase cases[] = {
      {"version 0, timescale 1000", mvhdV0(1000, 15500), 15500},
      {"version 0, 90 kHz", mvhdV0(90000, 90000 * 12 + 45000), 12500},
      {"truncated, not rounded", mvhdV0(3, 1001), 333666},
      {"version 1, a duration beyond 32 bits", mvhdV1(90000, uint64_t{90000} * 3600 * 20),
       uint64_t{3600} * 20 * 1000},
      {"no timescale", mvhdV0(0, 1000), 0},
      {"version 0 with 19 payload bytes",
       box("mvhd", be32(0) + be32(0) + be32(0) + be32(1000) + "\x01\x02\x03"), 0},
      {"version 0 with exactly 20 payload bytes",
       box("mvhd", be32(0) + be32(0) + be32(0) + be32(1000) + be32(2500)), 2500},
      {"version 1 with 31 payload bytes",
       box("mvhd", be32(0x01000000) + be64(0) + be64(0) + be32(1000) + "1234567"), 0},
      {"payload shorter than the version word", box("mvhd", std::string(3, '\0')), 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(probeParseMvhd(ByteView(c.box), 8, c.box.size()), c.wantMs) << c.name;
  }
}

TEST(ParseMvhd, RefusesABoxEndPastTheBuffer) {
  std::string b = mvhdV0(1000, 15500);
  // An end even one byte past the buffer gives 0, although the box itself is whole. The next line
  // has a payload start behind its end.
  EXPECT_EQ(probeParseMvhd(ByteView(b), 8, b.size() + 1), 0u);
  EXPECT_EQ(probeParseMvhd(ByteView(b), b.size() + 4, b.size()), 0u);
}

MoovInfo parseWhole(const std::string& moovBox, bool full) {
  ByteView v(moovBox);
  // The two forms take the same range and differ in whether the duration is read.
  return full ? probeParseMoovFull(v, 8, moovBox.size()) : probeParseMoov(v, 8, moovBox.size());
}

TEST(ParseMoov, TakesTheLargestVideoTrack) {
  // Track sizes are 16.16 fixed point, so 0x07808000 is 1920.5 and gives 1920, while 0x00008000 is
  // 0.5 and gives 0. Candidates are compared by area: 1280 * 720 = 921,600 beats 320 * 240 =
  // 76,800. Between 1920x1080 and 1080x1920 the areas are equal and the earlier track stays, so
  // only a strictly larger one may replace it.
  struct Case {
    const char* name;
    std::string moov;
    uint32_t w, h;
  } cases[] = {
      {"audio track first, portrait video second", moov({trak(tkhd(0, 0)), trak(tkhd(1080, 1920))}),
       1080, 1920},
      {"width 1920.5 keeps the integer part", moov({trak(tkhdFixed(0x07808000, 1080 << 16))}), 1920,
       1080},
      {"a fraction below 1 is no picture", moov({trak(tkhdFixed(0x00008000, 1080 << 16))}), 0, 0},
      {"the larger of two", moov({trak(tkhd(320, 240)), trak(tkhd(1280, 720))}), 1280, 720},
      {"the first of equal areas", moov({trak(tkhd(1920, 1080)), trak(tkhd(1080, 1920))}), 1920,
       1080},
      {"a track header outside any track does not count", moov({tkhd(640, 360)}), 0, 0},
      {"a track header too short for the two words", moov({trak(box("tkhd", "1234567"))}), 0, 0},
      {"a damaged track ends its walk, the next track still counts",
       moov({box("trak", be32(500) + "tkhd"), trak(tkhd(64, 48))}), 64, 48},
  };
  for (const auto& c : cases) {
    MoovInfo got = parseWhole(c.moov, false);
    EXPECT_EQ(got.width, c.w) << c.name;
    EXPECT_EQ(got.height, c.h) << c.name;
    EXPECT_EQ(got.durationMs, 0u) << c.name;
  }
}

TEST(ParseMoov, FullFormAlsoTakesTheDurationAndALaterMvhdWins) {
  EXPECT_EQ(parseWhole(simpleMoov(1080, 1920), true), (MoovInfo{1080, 1920, 15500}));
  // The second mvhd holds 50 ticks at 10 per second, so 5000 ms replaces the 100 ms read before
  // the track.
  EXPECT_EQ(parseWhole(moov({mvhdV0(1000, 100), trak(tkhd(2, 2)), mvhdV1(10, 50)}), true),
            (MoovInfo{2, 2, 5000}));
  // The duration is read even when no video track is there.
  EXPECT_EQ(parseWhole(moov({mvhdV0(1000, 700), trak(tkhd(0, 0))}), true), (MoovInfo{0, 0, 700}));
}

TEST(FindMoov, FindsAMoovAnywhereInTheWindow) {
  const std::string movie = simpleMoov(720, 1280);
  // The search looks for the type word and takes the four bytes before it as the size. A hit
  // counts only if the box fits the window and yields a picture; otherwise the search goes on,
  // which is how the false hit with size 0x7fffffff still leads to the real movie. The 64-bit case
  // wraps the same payload, with substr(8) taking off the old header.
  struct Case {
    const char* name;
    std::string window;
    MoovInfo want;
  } cases[] = {
      {"fast start", ftyp() + movie + mdat(100), {720, 1280, 15500}},
      {"window starting in the middle of media data",
       std::string(1001, '\x07') + movie + std::string(3, 'z'),
       {720, 1280, 15500}},
      {"the window is exactly the box", movie, {720, 1280, 15500}},
      {"moov cut by the end of the window", ftyp() + movie.substr(0, movie.size() - 1), {}},
      {"64-bit moov is not recognised", ftyp() + largeBox("moov", movie.substr(8)), {}},
      {"a moov without video is passed over for a later one",
       ftyp() + moov({mvhdV0(1000, 1), trak(tkhd(0, 0))}) + movie,
       {720, 1280, 15500}},
      {"the word moov inside media data, with a size that does not fit",
       be32(0x7fffffff) + "moov" + movie,
       {720, 1280, 15500}},
      {"the word moov at the very start has no size before it",
       "moov" + std::string(100, '\0'),
       {}},
      {"no moov at all", ftyp() + mdat(5000), {}},
      {"empty window", "", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(probeFindMoovFull(ByteView(c.window)), c.want) << c.name;
    // The short form must find the same picture in each window but leave the duration at 0.
    MoovInfo dims = c.want;
    dims.durationMs = 0;
    EXPECT_EQ(probeFindMoov(ByteView(c.window)), dims) << c.name;
  }
}

TEST(LocateMoovOffset, JudgesTheMoovPositionFromTheHeadWindow) {
  const std::string f = ftyp();
  const int64_t fl = static_cast<int64_t>(f.size());
  // A box that reaches past the window still counts: its end is returned as the likely start of
  // the moov without anything being seen there. For the 200 MB mdat that is fl + 200,000,000. A
  // box ending exactly at the window's end gives -1, as does any size that cannot be followed. The
  // largest signed value fits as a size, but adding the offset fl would overflow.
  struct Case {
    const char* name;
    std::string head;
    int64_t want;
  } cases[] = {
      {"moov right after ftyp", f + simpleMoov(2, 2), fl},
      {"moov after a small mdat", f + mdat(10) + simpleMoov(2, 2), fl + 18},
      {"a 200 MB mdat with a 32-bit size, cut by the window",
       f + be32(200'000'000) + "mdat" + std::string(1000, 'x'), fl + 200'000'000},
      {"a 5 GB mdat in the 64-bit form", f + be32(1) + "mdat" + be64(5'000'000'000) + "xx",
       fl + 5'000'000'000},
      {"the moov's own size is not checked", f + be32(1'000'000) + "moov", fl},
      {"a box ending exactly at the window end", f + mdat(10), -1},
      {"size 0 stops", f + be32(0) + "mdat" + "xxxx", -1},
      {"size below the header stops", f + be32(4) + "mdat" + "xxxx", -1},
      {"64-bit size below its header stops", f + be32(1) + "mdat" + be64(8) + "xx", -1},
      {"64-bit form with fewer than 16 bytes left", f + be32(1) + "mdat" + "1234", -1},
      {"an end that does not fit a signed 64-bit offset",
       f + be32(1) + "mdat" + be64(static_cast<uint64_t>(std::numeric_limits<int64_t>::max())), -1},
      {"a 64-bit size of all ones",
       f + be32(1) + "mdat" + be64(std::numeric_limits<uint64_t>::max()), -1},
      {"fewer than 8 bytes", "1234567", -1},
      {"empty", "", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(probeLocateMoovOffset(ByteView(c.head)), c.want) << c.name;
}

// The turn for display of the chosen track, read as ffprobe reads a display
// matrix: the track's matrix, then the movie's.
TEST(ParseMoov, TheChosenTracksTurnFromItsMatrixAndTheMovies) {
  const std::string identity = matrix(1, 0, 0, 1);
  // Width and height stay as stored; only the turn is reported here. A half turn reads as -180, so
  // two quarter turns of 90, one from the movie and one from the track, also give -180. A matrix
  // is nine 32-bit words, hence the 36 zero bytes, and an all-zero one adds no turn. The last case
  // has only 12 payload bytes and still yields 640 by 360, so the size has to come from the final
  // two words, not from a fixed offset.
  struct Case {
    const char* name;
    std::string moovBox;
    uint32_t w, h;
    double rotation;
  } cases[] = {
      {"identity", moov({mvhdV0(1000, 1), trak(tkhdTurned(640, 360, identity))}), 640, 360, 0},
      {"a file tagged rotate=90",
       moov({mvhdV0(1000, 1), trak(tkhdTurned(640, 360, matrix(0, -1, 1, 0)))}), 640, 360, 90},
      {"rotate=270 reads as -90",
       moov({mvhdV0(1000, 1), trak(tkhdTurned(640, 360, matrix(0, 1, -1, 0)))}), 640, 360, -90},
      {"upside down", moov({mvhdV0(1000, 1), trak(tkhdTurned(640, 360, matrix(-1, 0, 0, -1)))}),
       640, 360, -180},
      // ffprobe's measure sees a mirror as a half turn; either way the sides stay.
      {"mirrored", moov({mvhdV0(1000, 1), trak(tkhdTurned(640, 360, matrix(-1, 0, 0, 1)))}), 640,
       360, -180},
      {"version 1 track header",
       moov({mvhdV0(1000, 1), trak(tkhdTurned(640, 360, matrix(0, -1, 1, 0), true))}), 640, 360,
       90},
      {"the movie turns an upright track",
       moov({mvhdTurned(1000, 1, matrix(0, -1, 1, 0)), trak(tkhdTurned(640, 360, identity))}), 640,
       360, 90},
      {"movie and track turns add up",
       moov({mvhdTurned(1000, 1, matrix(0, -1, 1, 0)),
             trak(tkhdTurned(640, 360, matrix(0, -1, 1, 0)))}),
       640, 360, -180},
      {"a movie matrix of zeros leaves the track's turn",
       moov({mvhdTurned(1000, 1, std::string(36, '\0')),
             trak(tkhdTurned(640, 360, matrix(0, 1, -1, 0)))}),
       640, 360, -90},
      {"a track matrix of zeros turns nothing",
       moov({mvhdV0(1000, 1), trak(tkhdTurned(640, 360, std::string(36, '\0')))}), 640, 360, 0},
      {"the turn of the largest track, not the first",
       moov({mvhdV0(1000, 1), trak(tkhdTurned(320, 180, matrix(0, -1, 1, 0))),
             trak(tkhdTurned(1280, 720, identity))}),
       1280, 720, 0},
      {"a track header too short for a matrix",
       moov({mvhdV0(1000, 1), trak(box("tkhd", be32(0) + be32(640u << 16) + be32(360u << 16)))}),
       640, 360, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both forms must agree on the turn, not just the one that reads the duration.
    for (auto info : {probeFindMoov(ByteView(c.moovBox)), probeFindMoovFull(ByteView(c.moovBox))}) {
      EXPECT_EQ(info.width, c.w);
      EXPECT_EQ(info.height, c.h);
      EXPECT_DOUBLE_EQ(info.rotation, c.rotation);
    }
  }
}

}  // namespace
}  // namespace velmora::core
