// The processing requests as the video methods decode them from "req_json".
#include <gtest/gtest.h>

#include "localserver/methods_video.hpp"

namespace velmora::localserver {
namespace {

using core::ErrorCode;

// Feeds JSON text to the two request decoders and checks the fields that come out. Keys match
// regardless of case, unknown keys are ignored, null is accepted, and a value of the wrong type
// fails the whole decode with ErrorCode::Decode.
TEST(VideoRequests, ParsedByTheBodyRules) {
  auto r = decodeProcessVideoRequest(
      R"({"ID":"x","id":"t1","Input":"/a.mp4","OUTPUT_DIR":"/o","scale_min":720.0,
          "bitrate_boost":true,"crf":null,"unknown":[1],"prefetch":{"width":10,"height":20}})");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->ID, "t1");  // the exact key wins over the folded one
  EXPECT_EQ(r->Input, "/a.mp4");
  EXPECT_EQ(r->OutputDir, "/o");
  // 720.0 has no fraction, so it is accepted as the integer 720; 2.5 for crf is refused below.
  EXPECT_EQ(r->ScaleMin, 720);
  EXPECT_TRUE(r->BitrateBoost);
  ASSERT_TRUE(r->Prefetch);
  EXPECT_EQ(r->Prefetch->Height, 20);
  EXPECT_FALSE(decodeProcessVideoRequest(R"({"prefetch":null})")->Prefetch);
  auto empty = decodeProcessVideoRequest("null");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->ID.empty());
  // Only the first is malformed JSON; the others parse but hold a wrong type, even inside
  // prefetch.
  for (const char* bad :
       {"{", "[1]", R"({"crf":2.5})", R"({"id":5})", R"({"bitrate_boost":1})",
        R"({"prefetch":[1]})", R"({"prefetch":{"width":"9"}})", R"({"noise_seed":"3"})"}) {
    auto e = decodeProcessVideoRequest(bad);
    ASSERT_FALSE(e) << bad;
    EXPECT_TRUE(e.error().has(ErrorCode::Decode)) << bad;
  }
  auto f = decodeFissionVideoRequest(
      R"({"mode":"fast","COUNT":3,"pad_mode":"auto","prefetch":{"duration_ms":5}})");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->Count, 3);
  EXPECT_EQ(f->Mode, "fast");
  EXPECT_EQ(f->PadMode, "auto");
  ASSERT_TRUE(f->Prefetch);
  EXPECT_EQ(f->Prefetch->DurationMs, 5);
  // A quoted 3 is not taken as a number here either.
  for (const char* bad : {R"({"count":"3"})", R"({"mode":1})", "not json"}) {
    auto e = decodeFissionVideoRequest(bad);
    ASSERT_FALSE(e) << bad;
    EXPECT_TRUE(e.error().has(ErrorCode::Decode)) << bad;
  }
}

}  // namespace
}  // namespace velmora::localserver
