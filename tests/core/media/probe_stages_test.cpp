// The remote probe's stages over an in-memory file: which ranges are asked
// for, in which order, and what comes out.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "box_builder.hpp"
#include "core/media/probe_remote.hpp"

namespace velmora::core {
namespace {

using namespace velmora::testing;
using Range = std::pair<int64_t, int64_t>;

// Answers ranges of file like an honest server; records each request.
struct MemoryServer {
  // By default the total is reported and no request fails.
  explicit MemoryServer(std::string f, bool known = true, std::vector<int> fails = {})
      : file(std::move(f)), totalKnown(known), failCalls(std::move(fails)) {}
  std::string file;
  // When false, answers carry total 0, the same value contentRangeTotal() gives for a "*".
  bool totalKnown = true;
  std::vector<int> failCalls;  // 1-based request numbers that get nothing
  std::vector<Range> asked;

  RangeFetcher fetcher() {
    // The returned function holds this, so the server object must outlive the probe that uses it.
    return [this](int64_t first, int64_t last) -> std::optional<FetchedRange> {
      // Recorded before any failure is decided, so failed requests appear in asked too, and its
      // size is the 1-based number of the current request.
      asked.emplace_back(first, last);
      for (int n : failCalls)
        if (n == static_cast<int>(asked.size())) return std::nullopt;
      const auto size = static_cast<int64_t>(file.size());
      if (first >= size) return std::nullopt;
      // Both bounds are inclusive: the last byte is clamped to size - 1 and the length below is
      // last - first + 1.
      last = std::min(last, size - 1);
      return FetchedRange{file.substr(first, last - first + 1), totalKnown ? size : 0};
    };
  }
};

// The head is 256 KiB, bytes 0 to 262,143.
constexpr int64_t kHeadLast = 262'143;

TEST(RemoteProbeStages, FastStartNeedsOnlyTheHead) {
  // The media data runs past the head, so the probe has to cope with a cut mdat after the moov.
  MemoryServer s{ftyp() + simpleMoov(1080, 1920) + mdat(400'000)};
  EXPECT_EQ(probeVideoMetaWith(s.fetcher()),
            (RemoteVideoMeta{static_cast<int64_t>(s.file.size()), 1080, 1920}));
  EXPECT_EQ(s.asked, (std::vector<Range>{{0, kHeadLast}}));
}

TEST(RemoteProbeStages, MoovBehindMediaDataIsFetchedWhereTheHeadPointsNext) {
  // 300,000 bytes of media data push the moov out of the 262,144-byte head. The two fronts make
  // the locating step follow a 32-bit and a 64-bit size.
  const std::string front32 = ftyp() + mdat(300'000);
  const std::string front64 = ftyp() + largeBox("mdat", std::string(300'000, 'x'));
  for (const auto& front : {front32, front64}) {
    MemoryServer s{front + simpleMoov(640, 360)};
    const auto total = static_cast<int64_t>(s.file.size());
    const auto moovAt = static_cast<int64_t>(front.size());
    EXPECT_EQ(probeVideoMetaWith(s.fetcher()), (RemoteVideoMeta{total, 640, 360}));
    // The rest of the file is shorter than the 16 MiB cap, so the second range simply ends at the
    // last byte.
    EXPECT_EQ(s.asked, (std::vector<Range>{{0, kHeadLast}, {moovAt, total - 1}}));
  }
}

TEST(RemoteProbeStages, LocatedWindowIsAtMost16MiB) {
  // A 400 MB file whose head shows a 200 MB mdat: the moov window starts
  // right behind it and is capped at 16 MiB. Every answer is the same few
  // head bytes, so nothing is found anywhere.
  const std::string head = ftyp() + be32(200'000'000) + "mdat" + std::string(100, 'x');
  const int64_t total = 400'000'000;
  std::vector<Range> asked;
  // Answers every range alike and reports a made-up total, which avoids building 400 MB in memory.
  RangeFetcher sparse = [&](int64_t first, int64_t last) -> std::optional<FetchedRange> {
    asked.emplace_back(first, last);
    return FetchedRange{head, total};
  };
  EXPECT_EQ(probeVideoMetaWith(sparse), (RemoteVideoMeta{total, 0, 0}));
  const int64_t at = static_cast<int64_t>(ftyp().size()) + 200'000'000;
  // at + 16,777,215 is inclusive, so the window is exactly 16,777,216 bytes. It ends well before
  // the file does, and the last request covers the final 262,144 bytes.
  EXPECT_EQ(asked, (std::vector<Range>{
                       {0, kHeadLast}, {at, at + 16'777'215}, {total - 262'144, total - 1}}));
}

TEST(RemoteProbeStages, TailIsTriedOnlyWhenLocatingFails) {
  // Locating fails in two ways: the first front has a size that cannot be followed, and the second
  // points about 90,000,000 bytes in, far behind the end of a file of some 300 KB. Neither may
  // cost a request for a located window.
  struct Case {
    const char* name;
    std::string front;  // what precedes the moov
  } cases[] = {
      {"a box that is smaller than its header",
       ftyp() + be32(4) + "junk" + std::string(300'000, 'x')},
      {"an mdat claiming more than the file holds",
       ftyp() + be32(90'000'000) + "mdat" + std::string(300'000, 'x')},
  };
  for (const auto& c : cases) {
    MemoryServer s{c.front + simpleMoov(1280, 720)};
    const auto total = static_cast<int64_t>(s.file.size());
    EXPECT_EQ(probeVideoMetaWith(s.fetcher()), (RemoteVideoMeta{total, 1280, 720})) << c.name;
    EXPECT_EQ(s.asked, (std::vector<Range>{{0, kHeadLast}, {total - 262'144, total - 1}}))
        << c.name;
  }
}

TEST(RemoteProbeStages, ThreeRequestsAtMostThenZeros) {
  // A moov larger than 16 MiB is never whole in any window.
  std::string hugeMoov = box(
      "moov", mvhdV0(1000, 1) + trak(tkhd(640, 360)) + box("free", std::string(17 << 20, '\0')));
  MemoryServer s{ftyp() + mdat(300'000) + hugeMoov};
  const auto total = static_cast<int64_t>(s.file.size());
  // The mdat before the moov is 300,000 bytes of payload plus its 8-byte header.
  const auto moovAt = static_cast<int64_t>(ftyp().size() + 300'008);
  EXPECT_EQ(probeVideoMetaWith(s.fetcher()), (RemoteVideoMeta{total, 0, 0}));
  EXPECT_EQ(s.asked,
            (std::vector<Range>{
                {0, kHeadLast}, {moovAt, moovAt + 16'777'215}, {total - 262'144, total - 1}}));
}

TEST(RemoteProbeStages, FailuresEndInZeros) {
  const std::string behind = ftyp() + mdat(300'000) + simpleMoov(640, 360);
  const auto total = static_cast<int64_t>(behind.size());
  // The moov is the last box, so its offset is the total less its own length.
  const auto moovAt = total - static_cast<int64_t>(simpleMoov(640, 360).size());
  // failCalls counts requests: 1 is the head, 2 the located window, 3 the tail. Without the head
  // or without a total there is nothing to place a further window by, so the probe stops after one
  // request. Once the head has given the total, it is kept even when both later requests fail.
  struct Case {
    const char* name;
    bool totalKnown;
    std::vector<int> failCalls;
    RemoteVideoMeta want;
    std::vector<Range> asked;
  } cases[] = {
      {"the head fails", true, {1}, {0, 0, 0}, {{0, kHeadLast}}},
      {"unknown total: nothing beyond the head", false, {}, {0, 0, 0}, {{0, kHeadLast}}},
      {"located window fails, the tail finds it",
       true,
       {2},
       {total, 640, 360},
       {{0, kHeadLast}, {moovAt, total - 1}, {total - 262'144, total - 1}}},
      {"located window and tail fail",
       true,
       {2, 3},
       {total, 0, 0},
       {{0, kHeadLast}, {moovAt, total - 1}, {total - 262'144, total - 1}}},
  };
  for (const auto& c : cases) {
    MemoryServer s{behind, c.totalKnown, c.failCalls};
    EXPECT_EQ(probeVideoMetaWith(s.fetcher()), c.want) << c.name;
    EXPECT_EQ(s.asked, c.asked) << c.name;
  }
}

TEST(RemoteProbeStages, KnownHeadWithoutTotalStillGivesTheDimensions) {
  MemoryServer s{ftyp() + simpleMoov(1080, 1920), false};
  // The picture comes from the head alone, so a size of 0 does not void it.
  EXPECT_EQ(probeVideoMetaWith(s.fetcher()), (RemoteVideoMeta{0, 1080, 1920}));
}

TEST(RemoteProbeStages, EmptyAddressAsksNothing) {
  EXPECT_EQ(probeVideoMeta("", {}), (RemoteVideoMeta{}));
}

}  // namespace
}  // namespace velmora::core
