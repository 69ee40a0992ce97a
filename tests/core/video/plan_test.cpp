// The pure parts of processing: requests, plans, quality and argument lists,
// probe mapping, frame-rate guard, progress lines and the error-output scan.
#include "core/video/plan.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "core/logging/log.hpp"
#include "core/video/encode_runner.hpp"
#include "core/video/engine.hpp"
#include "core/video/err_ctx.hpp"
#include "core/video/fission.hpp"
#include "core/video/output_paths.hpp"
#include "core/video/probe.hpp"
#include "core/video/requests.hpp"

namespace velmora::core {
namespace {

using Args = std::vector<std::string>;

// A two-second h264 source whose defaults agree with each other: 500000 bytes in 2000 ms is
// 2000000 bits a second. Both frame rates are an ordinary 30, so the frame-rate guard stays out of
// tests that do not set them.
VideoFileMeta metaOf(int w, int h, int64_t bitrate = 2000000, double rfps = 30, double avg = 30) {
  VideoFileMeta m;
  m.Width = w;
  m.Height = h;
  m.DurationMs = 2000;
  m.Bitrate = bitrate;
  m.Size = 500000;
  m.Codec = "h264";
  m.RFPS = rfps;
  m.AvgFPS = avg;
  return m;
}

// Sets only the size range and the padding. The bit-rate mode keeps its default, which the rows
// below show to follow the source.
ProcessVideoRequest range(int64_t lo, int64_t hi, std::string pad = "") {
  ProcessVideoRequest r;
  r.ScaleMin = lo;
  r.ScaleMax = hi;
  r.PadMode = std::move(pad);
  return r;
}

TEST(VideoPlan, EvenRoundAndFitRatio) {
  EXPECT_EQ(evenRound(1280.4), 1280);
  EXPECT_EQ(evenRound(1281), 1280);
  EXPECT_EQ(evenRound(1281.5), 1282);
  EXPECT_EQ(evenRound(0.7), 2);
  EXPECT_EQ(evenRound(-5), 2);
  EXPECT_EQ(evenRound(std::numeric_limits<double>::infinity()), 2);
  // The frame has to hold the whole picture. For 1081x1920 the width goes up to 1082, not down to
  // 1080, and 1081*16/9 = 1921.8 gives 1922. For 1920x1080 the height is 1920*16/9 = 3413.3, which
  // becomes the even 3412.
  EXPECT_EQ(fitRatio(1080, 1080, 9, 16), (std::pair<int64_t, int64_t>{1080, 1920}));
  EXPECT_EQ(fitRatio(1081, 1920, 9, 16), (std::pair<int64_t, int64_t>{1082, 1922}));
  EXPECT_EQ(fitRatio(1920, 1080, 9, 16), (std::pair<int64_t, int64_t>{1920, 3412}));
}

// Each plan row, and its whole argument list for every encoder with hardware
// decoding on and off.
TEST(VideoPlan, PlansAndTheirWholeArgumentLists) {
  struct Case {
    const char* name;
    VideoFileMeta meta;
    ProcessVideoRequest req;
    ProcessPlan plan;
    Args quality;  // for libx264; the other encoders differ only in crf mode
  };
  // The mode is set without a quality value; the expected arguments show that 26 is then used.
  ProcessVideoRequest crf0 = range(720, 1440, "auto");
  crf0.BitrateMode = "crf";
  ProcessVideoRequest fixed = range(0, 720);
  fixed.BitrateMode = "bitrate";
  fixed.BitrateK = 4000;
  // Asks for a fixed rate but gives none, so the plan has to fall back to following the source.
  ProcessVideoRequest fixedZero = range(0, 720);
  fixedZero.BitrateMode = "bitrate";
  ProcessVideoRequest floor;
  floor.BitrateBoost = true;
  ProcessVideoRequest noise = range(0, 0);
  noise.NoiseSeed = 3;
  // When following, the source rate grows with the pixel count but does not shrink with it. From
  // 540x960 to 720x1280 the factor is 1.78, so 2000000 becomes a maxrate of 3555555; -b:v is nine
  // tenths of that, 3199999, and -bufsize twice it, 7111110. The reduced rows keep 2000000. A
  // source of unknown rate gets 8000000. In the floor row target and maximum are equal.
  const Case cases[] = {
      {"nothing to do", metaOf(720, 1280), range(720, 1440, "auto"), {"", "", 720, 1280}, {}},
      {"enlarged, follow x1.78",
       metaOf(540, 960),
       range(720, 1440, "auto"),
       {"scale=720:1280", "_拉伸720P", 720, 1280},
       {"-b:v", "3199999", "-maxrate", "3555555", "-bufsize", "7111110"}},
      {"reduced to 720, auto pad",
       metaOf(1920, 1080),
       range(720, 720, "auto"),
       {"scale=1280:720", "_720P", 1280, 720},
       {"-b:v", "1800000", "-maxrate", "2000000", "-bufsize", "4000000"}},
      {"reduced to 720, no pad, fixed 4000k",
       metaOf(1920, 1080),
       fixed,
       {"scale=1280:720", "_720P", 1280, 720},
       {"-b:v", "4000k"}},
      {"bitrate_k 0 follows, unknown rate",
       metaOf(1920, 1080, 0),
       fixedZero,
       {"scale=1280:720", "_720P", 1280, 720},
       {"-b:v", "7200000", "-maxrate", "8000000", "-bufsize", "16000000"}},
      {"square kept, portrait pad, crf 0",
       metaOf(1080, 1080),
       crf0,
       {"pad=1080:1920:(ow-iw)/2:(oh-ih)/2:black", "_9x16", 1080, 1920},
       {"-crf", "26"}},
      {"range 1440",
       metaOf(720, 1280),
       range(1440, 1440),
       {"scale=1440:2560", "_拉伸2K", 1440, 2560},
       {"-b:v", "7200000", "-maxrate", "8000000", "-bufsize", "16000000"}},
      {"range 1080 is labelled 720P",
       metaOf(720, 1280, 1000000),
       range(1080, 1080),
       {"scale=1080:1920", "_拉伸720P", 1080, 1920},
       {"-b:v", "2025000", "-maxrate", "2250000", "-bufsize", "4500000"}},
      {"one-pixel pad",
       metaOf(1081, 1920),
       range(0, 0, "portrait"),
       {"pad=1082:1922:(ow-iw)/2:(oh-ih)/2:black", "_9x16", 1082, 1922},
       {"-b:v", "1803541", "-maxrate", "2003935", "-bufsize", "4007870"}},
      {"bit-rate floor only",
       metaOf(720, 1280, 400000),
       floor,
       {"null", "", 720, 1280},
       {"-b:v", "516000", "-maxrate", "516000", "-bufsize", "1032000"}},
      {"noise seed",
       metaOf(720, 1280),
       noise,
       {"noise=alls=2:allf=t+u:all_seed=3", "", 720, 1280},
       {"-b:v", "1800000", "-maxrate", "2000000", "-bufsize", "4000000"}},
  };
  const std::string encoders[] = {"libx264", "h264_nvenc", "h264_qsv", "h264_amf"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessPlan plan = buildProcessPlan(c.meta, c.req);
    EXPECT_EQ(plan, c.plan);
    // An empty filter means there is nothing to encode, so the row has no argument list. The floor
    // row is still encoded: its filter is "null", which passes pictures through unchanged.
    if (plan.filter.empty()) continue;
    EncodeJob job{"/in/a.mp4", plan.filter, "/out/a.mp4", c.meta, c.req, plan.width, plan.height};
    for (const auto& enc : encoders) {
      for (bool hw : {true, false}) {
        SCOPED_TRACE(enc + (hw ? " hw" : " sw"));
        // The list is built in order because ffmpeg ties options to the file that follows them:
        // -hwaccel has to stand before -i to affect decoding, and the encoding options before the
        // output name.
        Args want{"-hide_banner", "-y"};
        if (hw) want.insert(want.end(), {"-hwaccel", "auto"});
        // The question mark makes a mapping optional, so a source without sound does not fail.
        want.insert(want.end(), {"-i", "/in/a.mp4", "-map", "0:v?", "-map", "0:a?", "-vf",
                                 plan.filter, "-c:v", enc});
        if (enc == "libx264") want.insert(want.end(), {"-preset", "medium"});
        Args q = c.quality;
        // The row holds libx264's -crf; each hardware encoder states the same 26 through options
        // of its own. In the other modes all four share the row's list.
        if (c.req.BitrateMode == "crf") {
          if (enc == "h264_nvenc") q = {"-rc", "vbr", "-cq", "26"};
          if (enc == "h264_qsv") q = {"-q", "26"};
          if (enc == "h264_amf") q = {"-qp_i", "26", "-qp_p", "26"};
        }
        want.insert(want.end(), q.begin(), q.end());
        // -progress pipe:1 sends key=value lines to standard output, the form progressPercent
        // reads; -nostats turns off the usual status line.
        want.insert(want.end(), {"-pix_fmt", "yuv420p", "-c:a", "copy", "-movflags", "+faststart",
                                 "-progress", "pipe:1", "-nostats", "/out/a.mp4"});
        // Comparing the whole list also catches an extra argument or one in the wrong place.
        EXPECT_EQ(job.args(enc, hw), want);
      }
    }
  }
}

// The processing page previews the output size with its own copy of the
// plan's size steps; both are held to this one table.
TEST(VideoPlan, TheSharedSizeCasesThatThePagesPreviewToo) {
  std::ifstream in(VELMORA_PLAN_CASES);
  ASSERT_TRUE(in) << VELMORA_PLAN_CASES;
  const auto cases = nlohmann::json::parse(in);
  // A file emptied by mistake would otherwise pass without checking anything.
  ASSERT_GE(cases.size(), 10u);
  for (const auto& c : cases) {
    // at() throws on a missing key, so a row with a misspelt field fails instead of being tested
    // with a default.
    SCOPED_TRACE(c.at("name").get<std::string>());
    VideoFileMeta meta = metaOf(c.at("width").get<int>(), c.at("height").get<int>());
    ProcessVideoRequest req =
        range(c.at("scale_min").get<int64_t>(), c.at("scale_max").get<int64_t>(),
              c.at("pad_mode").get<std::string>());
    const ProcessPlan plan = buildProcessPlan(meta, req);
    EXPECT_EQ(plan.filter, c.at("filter").get<std::string>());
    EXPECT_EQ(plan.suffix, c.at("suffix").get<std::string>());
    EXPECT_EQ(plan.width, c.at("out_width").get<int64_t>());
    EXPECT_EQ(plan.height, c.at("out_height").get<int64_t>());
  }
}

TEST(VideoPlan, FrameRateGuardGoesAfterTheQualityArgumentsAndIsLogged) {
  std::vector<std::string> logged;
  LogObserver obs([&](std::string_view l) { logged.emplace_back(l); });
  // The stream declares 1000 frames a second but averages 29.97, so the guard has to force the
  // average, rounded to 30.
  VideoFileMeta m = metaOf(1920, 1080, 2000000, 1000, 29.97);
  EncodeJob job{"/a", "scale=1280:720", "/b", m, range(0, 720), 1280, 720};
  Args a = job.args("libx264", false);
  auto r = std::find(a.begin(), a.end(), "-r");
  // Fatal, because the lines below read the neighbours of this position, which do not exist around
  // end().
  ASSERT_NE(r, a.end());
  EXPECT_EQ(*(r + 1), "30");
  // Two places back is the last quality option, its value lying between; two places on is the
  // first argument after the pair.
  EXPECT_EQ(*(r - 2), "-bufsize");
  EXPECT_EQ(*(r + 2), "-pix_fmt");
  // Calling back() on an empty vector is undefined, hence the fatal check first.
  ASSERT_FALSE(logged.empty());
  EXPECT_NE(logged.back().find("流头声明帧率畸形（1000 fps），按平均帧率钳制输出 30 fps"),
            std::string::npos);
}

TEST(VideoPlan, OversizedPlansAreRefused) {
  // The plan itself is made without complaint: raising the short side from 720 to 1440 doubles
  // 40000 as well, far past the limit. Refusing it is left to checkPlanSize, so a caller has to
  // ask before encoding.
  ProcessPlan p = buildProcessPlan(metaOf(720, 40000), range(1440, 1440));
  EXPECT_GT(p.height, kMaxPlannedSide);
  auto st = checkPlanSize(p);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), fmt::format("输出尺寸超出范围: {}x{}", p.width, p.height));
  EXPECT_TRUE(checkPlanSize(buildProcessPlan(metaOf(720, 1280), range(1440, 1440))));
}

TEST(VideoProbe, RationalRatesAndTheGuard) {
  EXPECT_NEAR(parseRationalFPS("30000/1001"), 29.97, 0.001);
  // Zero stands for an unusable rate: a zero on either side, letters, a second slash, empty text,
  // and also a plain "30", since only a fraction is read.
  for (const char* zero : {"0/0", "1/0", "30", "a/b", "1/2/3", ""})
    EXPECT_EQ(parseRationalFPS(zero), 0) << zero;
  EXPECT_EQ(parseRationalFPS("25/1"), 25);
  // A declared 240 is left alone. At 1000 the average decides, rounded and held to 1 to 60: 29.97
  // gives 30, 0.5 gives 1 and 120 gives 60. An average of zero or infinity is no help, so the
  // upper bound is used.
  struct G {
    double r, avg;
    Args want;
  } guards[] = {{240, 30, {}},
                {1000, 29.97, {"-r", "30"}},
                {1000, 0, {"-r", "60"}},
                {1000, 0.5, {"-r", "1"}},
                {1000, 120, {"-r", "60"}},
                {1000, std::numeric_limits<double>::infinity(), {"-r", "60"}}};
  for (const auto& g : guards) {
    VideoFileMeta m = metaOf(10, 10, 1, g.r, g.avg);
    EXPECT_EQ(frameRateGuardArgs(&m), g.want) << g.r << " " << g.avg;
  }
  // Without metadata there is nothing to judge, so no option is added.
  EXPECT_EQ(frameRateGuardArgs(nullptr), Args{});
}

TEST(VideoProbe, MappingFromTheDocument) {
  // The stream's bit rate wins over the container's (900000, not 950000); the container's 777 is
  // used only when the stream has none, and 0 means neither. Duration goes from seconds to
  // milliseconds, 1.999 to 1999, and unreadable numbers become 0. Turns of 90 and 270 degrees swap
  // the sides, 180 does not. In rows with an error the numbers are not compared.
  struct Case {
    const char* name;
    const char* json;
    int w, h;
    int64_t bitrate, ms, size;
    std::string error;
  } cases[] = {
      {"audio first",
       R"({"streams":[{"codec_type":"audio","codec_name":"aac","bit_rate":"24000"},
          {"codec_type":"video","codec_name":"h264","width":640,"height":360,"bit_rate":"900000",
           "r_frame_rate":"25/1","avg_frame_rate":"25/1"}],
          "format":{"duration":"1.999","bit_rate":"950000","size":"240000"}})",
       640, 360, 900000, 1999, 240000, ""},
      {"no stream bit rate", R"({"streams":[{"codec_type":"video","width":8,"height":6}],
          "format":{"duration":"2","bit_rate":"777","size":"x"}})",
       8, 6, 777, 2000, 0, ""},
      {"both absent, duration N/A",
       R"({"streams":[{"codec_type":"video","width":8,"height":6}],"format":{"duration":"N/A"}})",
       8, 6, 0, 0, 0, ""},
      {"display matrix -90 swaps",
       R"({"streams":[{"codec_type":"video","width":640,"height":360,
          "side_data_list":[{"side_data_type":"Display Matrix","rotation":-90}]}]})",
       360, 640, 0, 0, 0, ""},
      {"rotate tag 270 swaps",
       R"({"streams":[{"codec_type":"video","width":640,"height":360,"tags":{"rotate":"270"}}]})",
       360, 640, 0, 0, 0, ""},
      {"rotate 180 keeps",
       R"({"streams":[{"codec_type":"video","width":640,"height":360,"tags":{"rotate":"180"}}]})",
       640, 360, 0, 0, 0, ""},
      {"no video", R"({"streams":[{"codec_type":"audio"}]})", 0, 0, 0, 0, 0, "未找到视频流"},
      {"height 0", R"({"streams":[{"codec_type":"video","width":8,"height":0}]})", 0, 0, 0, 0, 0,
       "未找到视频流"},
      {"Video is not video", R"({"streams":[{"codec_type":"Video","width":8,"height":6}]})", 0, 0,
       0, 0, 0, "未找到视频流"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = parseProbeDocument(c.json);
    // The rows that expect an error must parse too: a missing or empty picture is refused by the
    // mapping, not by the reader.
    ASSERT_TRUE(doc) << doc.error().message();
    auto m = metaFromProbe(*doc);
    if (!c.error.empty()) {
      ASSERT_FALSE(m);
      EXPECT_EQ(m.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(m) << m.error().message();
    EXPECT_EQ(m->Width, c.w);
    EXPECT_EQ(m->Height, c.h);
    EXPECT_EQ(m->Bitrate, c.bitrate);
    EXPECT_EQ(m->DurationMs, c.ms);
    EXPECT_EQ(m->Size, c.size);
  }
  // A number too large for a double is reported in the same way as text that is not JSON at all.
  for (const char* text : {"not json", R"({"format":{"duration":1e999}})"}) {
    auto bad = parseProbeDocument(text);
    ASSERT_FALSE(bad) << text;
    EXPECT_TRUE(bad.error().has(ErrorCode::Decode)) << text;
  }
  // The picture size has to be a JSON number. A quoted "8" makes the whole document unreadable,
  // although bit rates do arrive as strings.
  EXPECT_FALSE(parseProbeDocument(R"({"streams":[{"width":"8"}]})"));
}

// An empty mode counts as following. A fixed rate needs the source's only when the second
// argument, the floor, is set.
TEST(VideoRequests, TheSourceBitrateIsNeededWhenFollowingItOrWhenTheFloorMayApply) {
  EXPECT_TRUE(needsSourceBitrate("", false));
  EXPECT_TRUE(needsSourceBitrate("follow", false));
  EXPECT_FALSE(needsSourceBitrate("crf", false));
  EXPECT_TRUE(needsSourceBitrate("bitrate", true));
}

// Despite the key's name the value counts microseconds: 660000 is 660 ms, which is 33 percent of
// 2000 ms. Fractions are cut and the result stops at 99, so 1999999 does not show a finished run.
// "N/A" is progress of 0, while a negative time, an unknown duration or another key gives no
// value.
TEST(VideoRunner, ProgressLines) {
  struct Case {
    const char* line;
    int64_t durationMs;
    std::optional<int> want;
  } cases[] = {
      {"out_time_ms=1000000", 2000, 50},        {"out_time_ms=N/A", 2000, 0},
      {"out_time_ms=9000000", 2000, 99},        {"out_time_ms=-5000", 2000, std::nullopt},
      {"out_time_ms=1000000", 0, std::nullopt}, {"out_time_us=1000000", 2000, std::nullopt},
      {"out_time_ms=1999999", 2000, 99},        {"out_time_ms=660000", 2000, 33}};
  for (const auto& c : cases) EXPECT_EQ(progressPercent(c.line, c.durationMs), c.want) << c.line;
}

// Disk phrases match in any letter case, encoder phrases only as written. In the third row a
// phrase is split between two chunks with 100000 bytes before it and 200000 after, so it has to be
// noticed while the text passes. In the "both" row neither flag hides the other.
TEST(VideoRunner, PhrasesAreFoundAcrossChunksAndDiskFullWins) {
  const std::string noise(100000, 'x');
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    bool disk, init;
  } cases[] = {
      {"split init text", {"...Error while op", "ening encoder ..."}, false, true},
      {"split disk text, any case",
       {"av_interleaved_write_frame(): No sp", "ACE LEFT on device"},
       true,
       false},
      {"in a dropped middle", {noise, "磁盘空间", "不足", noise, noise}, true, false},
      {"both", {"Error initializing output stream", "no space left"}, true, true},
      {"lower-case init text does not count", {"error while filtering"}, false, false},
  };
  for (const auto& c : cases) {
    // Each row needs its own scanner, since what it has found carries over from one feed to the
    // next.
    ErrorPhraseScanner s;
    for (const auto& ch : c.chunks) s.feed(ch);
    EXPECT_EQ(s.diskFull(), c.disk) << c.name;
    EXPECT_EQ(s.encoderInit(), c.init) << c.name;
  }
  EXPECT_TRUE(isEncoderInitFailure("x Error while filtering y"));
  EXPECT_FALSE(isEncoderInitFailure("Error While Filtering"));
  // The mark travels beside the message and does not change it. The last check makes an ordinary
  // error with the same text, which must not pass for an encoder failure.
  Error init = encoderInitError("处理失败: x");
  EXPECT_TRUE(isEncoderInitError(init));
  EXPECT_EQ(init.message(), "处理失败: x");
  EXPECT_FALSE(isEncoderInitError(Error::make("处理失败: x")));
}

TEST(VideoRunner, ErrorTailStartsOnACharacterAndIsTrimmed) {
  // 3-byte characters; 300 bytes from the end falls inside one.
  std::string text;
  for (int i = 0; i < 200; ++i) text += "错";
  text += "  \n";
  std::string tail = errorTail(text, 300);
  EXPECT_LE(tail.size(), 300u);
  // With three bytes to each character, a length divisible by three that starts with a whole
  // character leaves no fragment at the front.
  EXPECT_EQ(tail.size() % 3, 0u);
  EXPECT_EQ(tail.substr(0, 3), "错");
  EXPECT_EQ(errorTail("  short \n", 300), "short");
  // The note about omitted bytes appears only when something was dropped; with 0 the two parts
  // simply meet.
  EXPECT_EQ(joinHeadAndTail("H", "T", 0), "HT");
  EXPECT_EQ(joinHeadAndTail("H", "T", 12), "H…（中间省略 12 字节）…T");
}

// The text is compared in full, so a new field or a changed order has to be updated here too.
// Strings are quoted, and numbers left unset are printed as 0, as crf and bitrate_k show.
TEST(VideoRunner, ErrorContextText) {
  ProcessVideoRequest r = range(720, 1440, "auto");
  r.ID = "t1";
  r.Input = "/v/a.mp4";
  r.FileMode = "saveas";
  r.BitrateMode = "follow";
  r.NoiseSeed = 2;
  VideoFileMeta m = metaOf(540, 960);
  EXPECT_EQ(videoProcErrCtx(&m, "libx264", "处理", r),
            "任务=t1 阶段=处理 输入=/v/a.mp4 编码器=libx264 参数={file_mode:\"saveas\" "
            "scale_min:720 scale_max:1440 pad_mode:\"auto\" bitrate_mode:\"follow\" crf:0 "
            "bitrate_k:0 noise_seed:2} 源探测={540x960 h264 码率:2000000 时长ms:2000 体积:500000}");
  // The probe may not have succeeded when an error is described, so null metadata prints as
  // unknown instead of being read.
  EXPECT_NE(videoProcErrCtx(nullptr, "x", "s", r).find("源探测={未知}"), std::string::npos);
}

}  // namespace
}  // namespace velmora::core

namespace velmora::core {
namespace {

// The engine takes a sink by reference; this one drops what it is sent, as the test only looks at
// cancelling.
struct NoEvents : EventSink {
  void Emit(std::string_view, const nlohmann::ordered_json&) override {}
};

// Registering an id again replaces the earlier callback, and the returned ticket tells the two
// apart. Were the ticket ignored, the first task's late ending would remove the second's callback,
// and cancelling "a" would do nothing.
TEST(VideoCancelRegistry, AnOldTaskCannotUnregisterTheNewOneWithItsId) {
  NoEvents sink;
  VideoEngine engine(sink);
  int first = 0, second = 0;
  uint64_t t1 = engine.registerProcCancel("a", [&] { ++first; });
  uint64_t t2 = engine.registerProcCancel("a", [&] { ++second; });
  engine.unregisterProcCancel("a", t1);  // the first task ends late
  engine.CancelProcessVideo("a");
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
  engine.unregisterProcCancel("a", t2);
  // Nothing is registered any more, so the count stays at 1; the unknown id below must be just as
  // harmless.
  engine.CancelProcessVideo("a");
  EXPECT_EQ(second, 1);
  engine.CancelProcessVideo("unknown");
}

// Copies and fission differ on .mkv, which a copy keeps while fission writes .mp4. Known
// extensions are lower-cased and .webm becomes .mp4. Only the last dot of the file name counts, so
// "a.b.mkv" has the stem "a.b", and the dot in the folder "/v.x" is no extension.
TEST(VideoOutputNames, ExtensionsStemsAndTags) {
  struct Case {
    const char* path;
    const char* copyExt;
    const char* fissionExt;
    const char* stem;
  } cases[] = {{"/v/a.mp4", ".mp4", ".mp4", "a"},
               {"/v/a.MOV", ".mov", ".mov", "a"},
               {"/v/a.b.mkv", ".mkv", ".mp4", "a.b"},
               {"/v/a.webm", ".mp4", ".mp4", "a"},
               {"/v.x/noext", ".mp4", ".mp4", "noext"}};
  for (const auto& c : cases) {
    EXPECT_EQ(copyExtension(c.path), c.copyExt) << c.path;
    EXPECT_EQ(fissionOutputExt(c.path), c.fissionExt) << c.path;
    EXPECT_EQ(fileStem(c.path), c.stem) << c.path;
  }
  auto a = randomTag(), b = randomTag();
  // Making a tag can fail, so both results are checked before they are read. Sixteen hexadecimal
  // digits are 64 bits, enough that two random tags being equal is not a practical concern.
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 16u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*a, *b);
}

}  // namespace
}  // namespace velmora::core
