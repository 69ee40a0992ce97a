// ProbeLocalVideoMeta on real ffmpeg output and on hand-made files.
#include <gtest/gtest.h>

#include "box_builder.hpp"
#include "core/media/probe_local.hpp"
#include "core/media/video_file_meta.hpp"
#include "sample_videos.hpp"
#include "support/temp_dir.hpp"

namespace velmora::core {
namespace {

using namespace velmora::testing;

TEST(LocalProbe, RealFilesGiveTheirSizeDimensionsAndDuration) {
  if (!ffmpegAvailable()) GTEST_SKIP() << "needs /usr/bin/ffmpeg";
  for (const SampleVideo* v : sampleVideos().all()) {
    LocalVideoMeta m = probeLocalVideoMeta(v->path.string());
    EXPECT_EQ(m.size, v->size) << v->name;
    EXPECT_EQ(m.width, v->width) << v->name;
    EXPECT_EQ(m.height, v->height) << v->name;
    EXPECT_NEAR(m.durationMs, v->durationMs, 1)
        << v->name;  // ours truncates, ffprobe's text rounds
  }
  // The layout each file was made for.
  EXPECT_GT(sampleVideos().moovAtEndLandscape.moovOffset, 262'144);
  // These offsets check the samples themselves: should the encoder lay files out differently, the
  // loop above could still pass without covering both a movie box far into the file and one near
  // its start.
  EXPECT_LT(sampleVideos().fastStartPortraitAudioFirst.moovOffset, 1024);
}

TEST(LocalProbe, HandMadeLayouts) {
  TempDir dir;
  // The 17 MiB free box pushes the moov past 16 MiB, while the header and the 640x360 track before
  // it are well formed. Zeros in the results therefore mean that the box is refused as a whole.
  const std::string bigMoov = box(
      "moov", mvhdV0(1000, 1) + trak(tkhd(640, 360)) + box("free", std::string(17 << 20, '\0')));
  // ftyp takes 32 bytes, so the truncated case keeps the moov header and 52 bytes of mvhd.
  // Timescale and duration are still among them, yet the expected duration is 0: an incomplete
  // moov yields nothing.
  const std::string fastStart = ftyp() + simpleMoov(1080, 1920, 1000, 15500) + mdat(100);
  // The duration in ms is units / timescale * 1000, so 36600 units at 600 per second give 61000. A
  // box size of 3 is smaller than the 8-byte header, so no next box can be worked out from it and
  // the moov has to be found from the tail. Width 0x07808000 is 1920.5 in 16.16 form and loses its
  // fraction.
  struct Case {
    const char* name;
    std::string bytes;
    int w, h;
    int64_t ms;
  } cases[] = {
      {"fast start, version 0 mvhd of 15.5 s", fastStart, 1080, 1920, 15500},
      {"version 1 mvhd", ftyp() + moov({mvhdV1(600, 600 * 61), trak(tkhd(720, 1280))}), 720, 1280,
       61000},
      {"64-bit mdat before the moov",
       ftyp() + largeBox("mdat", std::string(300'000, 'x')) + simpleMoov(480, 854), 480, 854,
       15500},
      {"32-bit mdat before the moov", ftyp() + mdat(300'000) + simpleMoov(854, 480), 854, 480,
       15500},
      {"unlocatable: found in the tail",
       ftyp() + be32(3) + "bad!" + std::string(300'000, 'x') + simpleMoov(2, 4), 2, 4, 15500},
      {"tkhd width 1920.5",
       ftyp() + moov({mvhdV0(1000, 2000), trak(tkhdFixed(0x07808000, 1080u << 16))}), 1920, 1080,
       2000},
      {"truncated moov", fastStart.substr(0, ftyp().size() + 60), 0, 0, 0},
      {"moov larger than 16 MiB", ftyp() + mdat(1000) + bigMoov, 0, 0, 0},
      {"moov larger than 16 MiB behind a big mdat", ftyp() + mdat(300'000) + bigMoov, 0, 0, 0},
      {"garbage", std::string(5000, '\xee'), 0, 0, 0},
      {"one byte", "x", 0, 0, 0},
  };
  for (const auto& c : cases) {
    auto path = dir.write("case.mp4", c.bytes);
    LocalVideoMeta m = probeLocalVideoMeta(path.string());
    // The file size is expected even where no movie data can be read; only the other fields fall
    // back to zero.
    EXPECT_EQ(m, (LocalVideoMeta{static_cast<int64_t>(c.bytes.size()), c.w, c.h, c.ms})) << c.name;
  }
}

TEST(LocalProbe, MissingEmptyAndOddPathsGiveZeros) {
  TempDir dir;
  auto empty = dir.write("empty.mp4", "");
  std::filesystem::create_directory(dir.path() / "folder.mp4");
  // A folder exists but has no bytes to parse, so it must give the same zeros as an empty file, a
  // missing one or an empty path. An exception from the probe would fail the test.
  for (std::string path : {empty.string(), (dir.path() / "missing.mp4").string(),
                           (dir.path() / "folder.mp4").string(), std::string()}) {
    EXPECT_EQ(probeLocalVideoMeta(path), LocalVideoMeta{}) << path;
  }
}

TEST(LocalProbe, NonAsciiFileNames) {
  TempDir dir;
  std::string bytes = ftyp() + simpleMoov(1080, 1920) + mdat(10);
  auto path = dir.write("视频 样例 #1.mp4", bytes);
  // u8string yields char8_t, while the probe takes a std::string, so the UTF-8 bytes are copied
  // over one by one.
  std::u8string u8 = path.u8string();
  LocalVideoMeta m = probeLocalVideoMeta(std::string(u8.begin(), u8.end()));
  EXPECT_EQ(m, (LocalVideoMeta{static_cast<int64_t>(bytes.size()), 1080, 1920, 15500}));
}

// Phone videos store the sensor's picture and a turn for display: the probe
// reports the picture as displayed, turned the way ffprobe reads the file.
TEST(LocalProbe, TurnedFilesGiveTheDisplayedPictureAsFfprobeShowsIt) {
  if (!ffmpegAvailable()) GTEST_SKIP() << "needs /usr/bin/ffmpeg";
  TempDir dir;
  const auto plain = dir.path() / "plain.mp4";
  makeVideoFile(plain,
                "-f lavfi -i testsrc2=s=320x180:r=10:d=1 -c:v libx264 -preset ultrafast "
                "-pix_fmt yuv420p");
  // -c copy keeps the encoded 320x180 picture as it is, so the outputs differ in container data
  // such as the turn and not in their stored frames.
  auto copyOf = [&](const std::filesystem::path& from, const char* name, const std::string& opts) {
    const auto to = dir.path() / name;
    makeVideoFile(to, "-i " + shellQuote(from.string()) + " -c copy " + opts);
    return to;
  };
  // Made ahead of the table because two later cases are copied from it.
  const auto r90 = copyOf(plain, "r90.mp4", "-metadata:s:v:0 rotate=90");
  struct Case {
    std::filesystem::path path;
    int w, h, rotation;
  } cases[] = {
      {plain, 320, 180, 0},
      {r90, 180, 320, 90},
      {copyOf(plain, "r270.mp4", "-metadata:s:v:0 rotate=270"), 180, 320, 270},
      {copyOf(plain, "r180.mp4", "-metadata:s:v:0 rotate=180"), 320, 180, 180},
      // No tag here: the turn travels as the stream's display matrix side data.
      {copyOf(r90, "side_data.mov", ""), 180, 320, 90},
      {copyOf(r90, "fast_start.mp4", "-movflags +faststart"), 180, 320, 90},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.filename().string());
    const ProbedFile ff = probeFile(c.path);
    // ffprobe's view is asserted before the probe is judged, so a sample without the intended turn
    // ends the test here instead of looking like a probe error. A quarter turn swaps the sides:
    // 320x180 is shown as 180x320.
    ASSERT_EQ(ff.shownWidth, c.w);
    ASSERT_EQ(ff.shownHeight, c.h);
    EXPECT_EQ(normalRotation(ff.rotation), c.rotation);
    const LocalVideoMeta m = probeLocalVideoMeta(c.path.string());
    EXPECT_EQ(m.width, c.w);
    EXPECT_EQ(m.height, c.h);
    EXPECT_EQ(m.rotation, c.rotation);
    EXPECT_NEAR(m.durationMs, ff.durationMs, 1);
  }
}

}  // namespace
}  // namespace velmora::core
