// The shared metadata record and its JSON keys.
#include "core/media/video_file_meta.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace velmora::core {
namespace {

// The comparison is on the dumped text, so a change of key order fails as well. The frame rate
// given as 30 comes out as 30.0 because the field is a floating-point number.
TEST(VideoFileMeta, WritesAllKeysInOrder) {
  VideoFileMeta m{1080, 1920, 15500, 2'500'000, 7340032, "h264", 30, 29.97};
  EXPECT_EQ(toJSON(m).dump(),
            R"({"width":1080,"height":1920,"duration_ms":15500,"bitrate":2500000,"size":7340032,)"
            R"("codec":"h264","r_fps":30.0,"avg_fps":29.97})");
}

// The duration and the size both exceed 32 bits, so narrowing either one on the way out or back
// would break the equality.
TEST(VideoFileMeta, ReadsBackWhatItWrites) {
  VideoFileMeta m{640, 360, 9'000'000'000, 1, 5'000'000'000, "hevc", 25, 24.5};
  auto back = videoFileMetaFromJSON(toJSON(m));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, m);
}

// A null counts as absent, so codec stays empty, and the unknown key is ignored.
TEST(VideoFileMeta, MissingKeysAndNullsStayZero) {
  auto m = videoFileMetaFromJSON(nlohmann::json::parse(R"({"width":2,"codec":null,"other":true})"));
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, (VideoFileMeta{2, 0, 0, 0, 0, "", 0, 0}));
}

// The numbers test ranges as well as types: 4294967296 is 2^32 and would wrap to 0 in 32 bits, and
// 18446744073709551615 is 2^64 - 1, too large for a signed 64-bit size.
TEST(VideoFileMeta, WrongTypesAreDecodeErrors) {
  for (const char* text :
       {R"({"width":"1080"})", R"({"height":1.5})", R"({"width":4294967296})", R"({"codec":5})",
        R"({"r_fps":"30"})", R"([1,2])", R"({"size":18446744073709551615})"}) {
    auto m = videoFileMetaFromJSON(nlohmann::json::parse(text));
    ASSERT_FALSE(m) << text;
    EXPECT_TRUE(m.error().has(ErrorCode::Decode)) << text;
  }
}

TEST(VideoFileMeta, WholeNumbersAreAcceptedForFrameRates) {
  auto m = videoFileMetaFromJSON(nlohmann::json::parse(R"({"r_fps":30,"avg_fps":25})"));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->RFPS, 30.0);
  EXPECT_EQ(m->AvgFPS, 25.0);
}

// Whole turns drop out: 450 - 360 and -630 + 720 both give 90. Sideways follows the rounded angle,
// so 89.6 counts as 90 and swaps the sides while 89.4 becomes 89 and does not. Values without a
// usable angle, such as NaN, infinity and 1e300, come to 0.
TEST(VideoFileMeta, TurnsInAnySignAndCountComeToWholeDegreesAndQuartersSwapTheSides) {
  struct Case {
    double degrees;
    int normal;
    bool sideways;
  } cases[] = {
      {0, 0, false},     {90, 90, true},       {-90, 270, true},  {270, 270, true},
      {180, 180, false}, {-180, 180, false},   {450, 90, true},   {-630, 90, true},
      {89.6, 90, true},  {89.4, 89, false},    {360, 0, false},   {45, 45, false},
      {NAN, 0, false},   {INFINITY, 0, false}, {1e300, 0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalRotation(c.degrees), c.normal) << c.degrees;
    EXPECT_EQ(turnsSideways(c.degrees), c.sideways) << c.degrees;
  }
}

}  // namespace
}  // namespace velmora::core
