// FissionVideo end to end with Debian's ffmpeg, and the copy-speed variants
// against the stream-copy command they stand for.
#include "core/video/fission.hpp"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <regex>
#include <thread>

#include "core/errors/structured.hpp"
#include "core/video/engine.hpp"
#include "core/video/process_file.hpp"
#include "core/video/variant_copy.hpp"
#include "localserver/methods_video.hpp"
#include "support/time_scale.hpp"
#include "video_env.hpp"

namespace velmora::core {
namespace {

using namespace velmora::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Json = nlohmann::json;

// A macro and not a function, because GTEST_SKIP returns from the function it stands in and has to
// leave the test body itself.
#define NEED_FFMPEG() \
  if (!ffmpegAvailable()) GTEST_SKIP() << "needs Debian's ffmpeg and ffprobe in /usr/bin"

// Leaving outDir out asks for an in-place job, which replaces the source; giving it asks for
// copies saved elsewhere.
Json fission(const std::string& id, const fs::path& input, const std::string& mode, int count,
             const fs::path& outDir = {}) {
  Json j{{"id", id},
         {"input", input.string()},
         {"mode", mode},
         {"count", count},
         {"file_mode", outDir.empty() ? "inplace" : "saveas"}};
  if (!outDir.empty()) j["output_dir"] = outDir.string();
  return j;
}

// The request the method file decodes from this JSON.
FissionVideoRequest decoded(const Json& j) {
  auto r = localserver::decodeFissionVideoRequest(j.dump());
  // An EXPECT, since ASSERT needs a function returning void. After a failure the default request
  // lets the test go on.
  EXPECT_TRUE(r) << j.dump();
  return r ? *r : FissionVideoRequest{};
}

// The engine is built on the sink, so the sink has to be declared before it and is destroyed after
// it.
struct Fixture {
  VideoEnv env;
  RecordingSink sink;
  VideoEngine engine{sink};
};

// What the copy command writes for one tag.
fs::path copyCommand(const fs::path& in, const std::string& tag, const fs::path& out) {
  // Tests compare this output byte for byte with the engine's, so a changed option here breaks
  // them unless the engine's command changes alike. Progress goes to standard output, which is
  // discarded.
  runCommand(std::string(kSystemFfmpeg) +
             " -nostdin -loglevel error -hide_banner -y -hwaccel auto -i " +
             shellQuote(in.string()) + " -map 0 -c copy -metadata comment=" + tag +
             " -movflags +faststart -progress pipe:1 -nostats " + shellQuote(out.string()) +
             " > /dev/null");
  return out;
}

// Tags a copy with t1 and patches it to t2, then compares it with a file the copy command tagged
// with t2 directly. Equal hashes mean that patching can stand in for running the command again.
TEST(FissionVariants, APatchedCopyEqualsTheCopyCommandByteForByte) {
  NEED_FFMPEG();
  VideoEnv env;
  const fs::path d = env.folder("v");
  makeTestVideo(d / "s.mp4", {});
  makeTestVideo(d / "s.mov", {.extra = "-f mov"});
  // A processed source, as fast mode's pre-processing writes it.
  makeTestVideo(d / "p.mp4", {.width = 240,
                              .height = 180,
                              .videoArgs = "-c:v libx264 -preset medium -pix_fmt yuv420p",
                              .extra = "-movflags +faststart"});
  for (const char* name : {"s.mp4", "s.mov", "p.mp4"}) {
    SCOPED_TRACE(name);
    const std::string ext = fs::path(name).extension();
    // Both tags are 16 characters long, so overwriting one with the other moves no byte and leaves
    // sizes and offsets in the file valid.
    const std::string t1 = "0123456789abcdef", t2 = "fedcba9876543210";
    fs::path v1 = copyCommand(d / name, t1, d / ("v1" + ext));
    fs::path w2 = copyCommand(d / name, t2, d / ("w2" + ext));
    auto offsets = findTagInMoov(v1.string(), t1);
    ASSERT_FALSE(offsets.empty());
    // The tag is found twice in a .mov and once in an .mp4, so each offset has to be patched.
    EXPECT_EQ(offsets.size(), ext == ".mov" ? 2u : 1u);
    ASSERT_TRUE(writePatchedCopy(v1.string(), (d / ("v2" + ext)).string(), offsets, t2,
                                 Context::background()));
    EXPECT_EQ(sha256Of(d / ("v2" + ext)), sha256Of(w2));
    // Guards the comparison above: if the tag had no effect on the file, the two would match
    // without any patching.
    EXPECT_NE(sha256Of(v1), sha256Of(w2));
    EXPECT_EQ(sha256File((d / ("v2" + ext)).string()).value(), sha256Of(w2));
  }
  // No tag or no movie box: nothing to patch, the caller takes the slow path.
  EXPECT_TRUE(findTagInMoov((d / "s.mp4").string(), "0123456789abcdef").empty());
  // The text searched for next does occur in this file, so the empty result shows that the search
  // keeps to the movie box.
  std::ofstream(d / "junk.mp4") << "not an mp4 at all";
  EXPECT_TRUE(findTagInMoov((d / "junk.mp4").string(), "mp4").empty());
}

TEST(FissionVideo, FastCopiesAreDistinctFilesOfTheSameVideo) {
  NEED_FFMPEG();
  Fixture f;
  const fs::path src = f.env.folder("src");
  makeTestVideo(src / "a.mp4", {});
  makeTestVideo(src / "m.mov", {.extra = "-f mov"});
  makeTestVideo(src / "u.MP4", {});
  makeTestVideo(src / "k.mkv", {});
  // The output extension follows the source's for .mp4 and .mov, in lower case; an .mkv source
  // comes out as .mp4.
  struct Case {
    std::string file, ext;
  } cases[] = {{"a.mp4", ".mp4"}, {"m.mov", ".mov"}, {"u.MP4", ".mp4"}, {"k.mkv", ".mp4"}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path out = f.env.folder("out" + std::to_string(n));
    const std::string id = "f" + std::to_string(n++);
    auto r = f.engine.FissionVideo(decoded(fission(id, src / c.file, "fast", 3, out)));
    ASSERT_TRUE(r) << r.error().message();
    const std::string stem = fs::path(c.file).stem();
    ASSERT_EQ(r->Outputs.size(), 3u);
    // Sets drop duplicates, so a size of 3 at the end proves that all three files and tags differ.
    std::set<std::string> sums, tags;
    const ProbedFile source = probeFile(src / c.file);
    for (int j = 0; j < 3; ++j) {
      EXPECT_EQ(r->Outputs[j], (out / (stem + "_裂变" + std::to_string(j + 1) + c.ext)).string());
      sums.insert(sha256Of(r->Outputs[j]));
      ProbedFile p = probeFile(r->Outputs[j]);
      EXPECT_TRUE(std::regex_match(p.comment, std::regex("[0-9a-f]{16}"))) << p.comment;
      tags.insert(p.comment);
      EXPECT_EQ(p.width, source.width);
      EXPECT_NEAR(p.durationMs, source.durationMs, 100);
      EXPECT_EQ(p.videoStreams, source.videoStreams);
      EXPECT_EQ(p.audioStreams, source.audioStreams);
      // A size within 10% of the source fits a stream copy with a little new metadata.
      EXPECT_NEAR(double(fs::file_size(r->Outputs[j])), double(fs::file_size(src / c.file)),
                  0.1 * double(fs::file_size(src / c.file)));
      const auto& m = r->Manifest[j];
      EXPECT_EQ(m.Sha256, sha256Of(r->Outputs[j]));
      EXPECT_EQ(m.Differs, "comment=" + p.comment);
      EXPECT_EQ(m.Size, static_cast<int64_t>(fs::file_size(r->Outputs[j])));
    }
    EXPECT_EQ(sums.size(), 3u);
    EXPECT_EQ(tags.size(), 3u);
    // One report follows each variant, in whole percent: 100*1/3 = 33, 100*2/3 = 66, then 100. The
    // second 100 is the end of the job.
    EXPECT_EQ(f.sink.percents(id), (std::vector<int>{33, 66, 100, 100}));
    // Each later variant is what the copy command writes with its tag.
    fs::path check = f.env.folder("check") / ("c" + c.ext);
    // The tag is not known beforehand, so it is read back from the third output and handed to the
    // command.
    copyCommand(src / c.file, probeFile(r->Outputs[2]).comment, check);
    EXPECT_EQ(sha256Of(check), sha256Of(r->Outputs[2]));
    EXPECT_TRUE(fs::exists(src / c.file));
  }
  EXPECT_TRUE(f.env.tmpDirEmpty());
}

TEST(FissionVideo, PreProcessingNamesAndProgress) {
  NEED_FFMPEG();
  Fixture f;
  const fs::path in = makeTestVideo(f.env.folder("src") / "a.mp4", {.width = 180, .height = 320});
  // In the enlarging cases the 180-pixel side is below the minimum of 270 and is raised to it, a
  // factor of 1.5, so 320 becomes 480. With a minimum of 180 the source already fits, so there is
  // no pre-processing, no name suffix and a base of 0.
  struct Case {
    const char* name;
    std::string mode;
    Json extra;
    std::string suffix;
    int w, h;
    int base;  // percent reached by the pre-processing
  } cases[] = {
      {"fast, enlarged first",
       "fast",
       {{"scale_min", 270}, {"scale_max", 540}},
       "_拉伸720P",
       270,
       480,
       70},
      {"fast, range already met",
       "fast",
       {{"scale_min", 180}, {"scale_max", 540}},
       "",
       180,
       320,
       0},
      {"deep, no pre-processing", "deep", Json::object(), "", 180, 320, 0},
      {"deep, enlarged first",
       "deep",
       {{"scale_min", 270}, {"scale_max", 540}},
       "_拉伸720P",
       270,
       480,
       50},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = f.env.folder("out" + std::to_string(n));
    const std::string id = "p" + std::to_string(n++);
    Json j = fission(id, in, c.mode, 3, out);
    // Overlays the case's scale limits on the common request; an empty object changes nothing.
    j.update(c.extra);
    auto r = f.engine.FissionVideo(decoded(j));
    ASSERT_TRUE(r) << r.error().message();
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(r->Outputs[k],
                (out / ("a" + c.suffix + "_裂变" + std::to_string(k + 1) + ".mp4")).string());
      ProbedFile p = probeFile(r->Outputs[k]);
      EXPECT_EQ(p.width, c.w);
      EXPECT_EQ(p.height, c.h);
      EXPECT_NEAR(p.durationMs, 1000, 100);
    }
    auto pct = f.sink.percents(id);
    EXPECT_TRUE(std::is_sorted(pct.begin(), pct.end()));
    // Three variants and the closing report make four the least possible number.
    ASSERT_GE(pct.size(), 4u);
    EXPECT_EQ(std::vector<int>(pct.end() - 2, pct.end()), (std::vector<int>{100, 100}));
    // The variants share what pre-processing leaves. With a base of 70 the span is 30 and they end
    // at 80, 90 and 100; with a base of 50, integer division gives 66, 83 and 100.
    const int span = 100 - c.base;
    for (int k = 1; k <= 3; ++k)  // each variant's completion is reported
      EXPECT_NE(std::find(pct.begin(), pct.end(), c.base + span * k / 3), pct.end()) << k;
    if (c.base > 0) {
      // The first report that is not negative must lie below the base, which shows that
      // pre-processing reports progress of its own and does not just jump to its end.
      EXPECT_LT(*std::find_if(pct.begin(), pct.end(), [](int p) { return p >= 0; }), c.base);
    }
    if (c.mode == "deep") {
      std::set<std::string> sums;
      for (const auto& o : r->Outputs) sums.insert(sha256Of(o));
      EXPECT_EQ(sums.size(), 3u);
      // The second variant has seed 2, as seeds count from 1. The suffix of the pre-processing is
      // added only if there was one.
      EXPECT_EQ(r->Manifest[1].Differs,
                "noise_seed=2" + (c.suffix.empty() ? "" : " pre=" + c.suffix));
    }
  }
  EXPECT_TRUE(f.env.tmpDirEmpty());
}

// The same id is used throughout: each refused request has to release it, or the valid one at the
// end could not run.
TEST(FissionVideo, RequestsCheckedAndTheIdFreedAgain) {
  NEED_FFMPEG();
  Fixture f;
  const fs::path in = makeTestVideo(f.env.folder("src") / "a.mp4", {});
  const fs::path out = f.env.folder("out");
  // A single copy is refused; two are accepted below.
  auto one = f.engine.FissionVideo(decoded(fission("x", in, "fast", 1, out)));
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().message(), "裂变参数不完整");
  // Mode names are matched exactly, so a capital letter is enough to make one unknown.
  for (const char* mode : {"Deep", "normal"}) {
    auto r = f.engine.FissionVideo(decoded(fission("x", in, mode, 2, out)));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "未知裂变模式");
  }
  auto ok = f.engine.FissionVideo(decoded(fission("x", in, "fast", 2, out)));
  ASSERT_TRUE(ok) << ok.error().message();
  // The refused requests used this id too, so the list also shows that they reported no progress.
  EXPECT_EQ(f.sink.percents("x"), (std::vector<int>{50, 100, 100}));
}

TEST(FissionVideo, InPlaceAndCancelBetweenVariants) {
  NEED_FFMPEG();
  Fixture f;
  const fs::path src = makeTestVideo(f.env.folder("src") / "a.mp4", {});
  // In place: the variants beside the source, which goes at the end.
  const fs::path ip = f.env.folder("ip") / "a.mp4";
  fs::copy_file(src, ip);
  auto r = f.engine.FissionVideo(decoded(fission("ip", ip, "fast", 2)));
  ASSERT_TRUE(r) << r.error().message();
  // The whole folder is compared, so this also shows that the source is gone and no partial file
  // stayed behind.
  EXPECT_EQ(filesIn(ip.parent_path()), (std::vector<std::string>{"a_裂变1.mp4", "a_裂变2.mp4"}));

  // The second deep variant waits a moment before it starts: the cancel
  // lands after the first is complete.
  f.env.wrapFfmpeg("case \"$*\" in *all_seed=2*) sleep 2;; esac; exec \"$REAL\" \"$@\"");
  const fs::path keep = f.env.folder("keep") / "a.mp4";
  fs::copy_file(src, keep);
  // FissionVideo blocks until its job ends, so it runs on another thread while this one watches
  // and cancels. The future's destructor waits for that thread, which keeps the captured
  // references valid even if an assertion leaves the test early.
  auto job = std::async(std::launch::async, [&] {
    return f.engine.FissionVideo(decoded(fission("c", keep, "deep", 3)));
  });
  for (auto until = std::chrono::steady_clock::now() + budget(30s);
       std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(20ms)) {
    auto p = f.sink.percents("c");
    // With three variants, 33 is reported when the first is complete.
    if (std::find(p.begin(), p.end(), 33) != p.end()) break;
  }
  f.engine.CancelProcessVideo("c");
  ASSERT_EQ(job.wait_for(budget(3s)), std::future_status::ready);
  auto c = job.get();
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message(), "已取消");
  // A cancel keeps the finished variant, and the source stays although the job was in place: it is
  // removed only once the whole job has succeeded.
  EXPECT_EQ(filesIn(keep.parent_path()), (std::vector<std::string>{"a.mp4", "a_裂变1.mp4"}));
  EXPECT_NEAR(probeFile(keep.parent_path() / "a_裂变1.mp4").durationMs, 1000, 100);
  EXPECT_TRUE(f.env.tmpDirEmpty());
}

// Gives a test a 200 KiB tmpfs (204,800 bytes) to fill, so a full disk can be produced without
// touching the real one. Tests are skipped without root or if the mount fails.
class FissionSmallDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    // The process id keeps test processes running side by side off each other's mount point.
    mountPoint_ = fs::temp_directory_path() / ("velmora-fission-full-" + std::to_string(getpid()));
    fs::create_directories(mountPoint_);
    if (mount("tmpfs", mountPoint_.c_str(), "tmpfs", 0, "size=200k") != 0) {
      fs::remove(mountPoint_);
      GTEST_SKIP() << "could not mount a tmpfs: " << strerror(errno);
    }
    mounted_ = true;
  }
  void TearDown() override {
    // TearDown also runs after a skip in SetUp, so it unmounts only what was mounted. MNT_DETACH
    // takes the mount out of the tree even if a file on it is still open.
    if (mounted_) umount2(mountPoint_.c_str(), MNT_DETACH);
    std::error_code ec;
    // The error is ignored because after a skip the path may be empty or already removed.
    fs::remove(mountPoint_, ec);
  }
  fs::path mountPoint_;
  bool mounted_ = false;
};

TEST_F(FissionSmallDisk, FastFissionOnAFullDiskFailsAtOnceLeavingNothing) {
  NEED_FFMPEG();
  Fixture f;
  const fs::path in =
      makeTestVideo(f.env.folder("src") / "a.mp4", {.extra = "-vf noise=alls=40:allf=t -b:v 2M"});
  // Three copies of more than 100,000 bytes exceed the 204,800 available, so the job cannot fit.
  // The noise and the bit rate make the one-second source that large.
  ASSERT_GT(fs::file_size(in), 100000u);
  auto r = f.engine.FissionVideo(decoded(fission("d", in, "fast", 3, mountPoint_)));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "磁盘空间不足");
  // Variants that were already complete must go as well, not just the one that failed.
  EXPECT_TRUE(filesIn(mountPoint_).empty());
}

}  // namespace
}  // namespace velmora::core

namespace velmora::core {
namespace {

TEST_F(FissionSmallDisk, ACopyThatFillsTheDiskIsDiskFullAndLeavesNoTarget) {
  NEED_FFMPEG();
  VideoEnv env;
  const fs::path in =
      makeTestVideo(env.folder("src") / "a.mp4", {.extra = "-vf noise=alls=40:allf=t -b:v 2M"});
  // Here one copy alone has to overflow the 204,800 bytes, hence the higher minimum than in the
  // fission test.
  ASSERT_GT(fs::file_size(in), 250000u);
  const std::string target = (mountPoint_ / "v.mp4").string();
  // Offset 100 is just some place inside the file. The contents do not matter, as the copy is
  // meant to fail.
  Status st =
      writePatchedCopy(in.string(), target, {100}, "0123456789abcdef", Context::background());
  ASSERT_FALSE(st);
  // Checked by kind as well as by text, since callers can test for a full disk with is().
  EXPECT_TRUE(st.error().is(errDiskFull()));
  EXPECT_EQ(st.error().message(), "磁盘空间不足");
  EXPECT_TRUE(filesIn(mountPoint_).empty());
}

TEST(FissionVariants, AResultUnlikeItsPlanIsRefusedBeforeTheSourceGoes) {
  NEED_FFMPEG();
  VideoEnv env;
  const fs::path in = makeTestVideo(env.folder("src") / "a.mp4", {});  // 160x120, 1 s
  struct Case {
    const char* name;
    // In order: the expected width and height, the duration in milliseconds, and the width and
    // height as displayed, which decide whether the picture should lie or stand.
    ResultCheck check;
    std::string error;  // empty: passes; a trailing '*' matches a prefix
  } cases[] = {
      {"as planned", {160, 120, 1000, 160, 120}, ""},
      {"another size", {320, 240, 1000, 320, 240}, "成品校验失败: 尺寸 160x120，应为 320x240"},
      {"another duration", {160, 120, 5000, 160, 120}, "成品校验失败: 时长 *"},
      {"lying the other way than the displayed source",
       {160, 120, 1000, 120, 160},
       "成品校验失败: "
       "成品画面为横屏（160x120），原视频按显示画面应得竖屏（120x160），已保留原视频"},
      {"square where a picture was due",
       {160, 120, 1000, 160, 160},
       "成品校验失败: 成品画面为横屏*"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The untouched source plays the result, so a case fails only through the expectations in its
    // check.
    Status st = verifyResult(in.string(), c.check, Context::background(), budget(30s));
    if (c.error.empty()) {
      EXPECT_TRUE(st) << st.error().message();
    } else if (c.error.back() == '*') {
      ASSERT_FALSE(st);
      // Drops the '*' and looks for the rest at position 0 only, which makes rfind a prefix test.
      EXPECT_EQ(st.error().message().rfind(c.error.substr(0, c.error.size() - 1), 0), 0u)
          << st.error().message();
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message(), c.error);
    }
  }
}

}  // namespace
}  // namespace velmora::core
