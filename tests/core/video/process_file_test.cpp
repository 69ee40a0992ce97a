// ProcessVideoFile end to end with Debian's ffmpeg.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <thread>

#include "core/video/engine.hpp"
#include "localserver/methods_video.hpp"
#include "support/time_scale.hpp"
#include "video_env.hpp"

namespace velmora::core {
namespace {

using namespace velmora::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Json = nlohmann::json;

// Sends requests through the JSON decoder into VideoEngine::ProcessVideoFile and judges the job by
// what it leaves on disk: names, sizes, hashes, stream data and leftover temporary files. The
// Fixture ties together a VideoEnv, a sink that records progress by job id, and the engine that
// reports to it. Where a fault or a delay is needed at a certain moment, an ffmpeg wrapper
// recognises the run by its arguments and acts only then. Source files are hashed or kept as
// copies, so that a test can tell an untouched video from a replaced one.
#define NEED_FFMPEG() \
  if (!ffmpegAvailable()) GTEST_SKIP() << "needs Debian's ffmpeg and ffprobe in /usr/bin"

// The request the method file decodes from this JSON.
ProcessVideoRequest reqJSON(const Json& j) {
  auto r = localserver::decodeProcessVideoRequest(j.dump());
  // EXPECT is used because ASSERT needs a function that returns void. After a failure the test
  // goes on with a default request.
  EXPECT_TRUE(r) << j.dump();
  return r ? *r : ProcessVideoRequest{};
}

// Request text as the pages send it: decoded, then the job.
Result<ProcessResult> processText(VideoEngine& engine, const std::string& text) {
  auto req = localserver::decodeProcessVideoRequest(text);
  // Hands a decoding error back as the job's result instead of failing the test, which lets the
  // bad-request cases check it.
  if (!req) return fail(req.error());
  return engine.ProcessVideoFile(*req);
}

// Leaves output_dir out when no folder is given, as the in-place jobs do. Tests add further keys
// to the returned object before it is decoded.
Json request(const std::string& id, const fs::path& input, const std::string& mode,
             const fs::path& outDir = {}) {
  Json j{{"id", id}, {"input", input.string()}, {"file_mode", mode}, {"bitrate_mode", "follow"}};
  if (!outDir.empty()) j["output_dir"] = outDir.string();
  return j;
}

// Finds temporary results by the prefix of their names; rfind with position 0 matches only at the
// start.
bool hasHiddenTemp(const fs::path& dir) {
  for (const auto& n : filesIn(dir))
    if (n.rfind(".vp-tmp-", 0) == 0) return true;
  return false;
}

// The member order matters: the engine is built with the sink and reports to it, so the sink must
// come first and be destroyed last. The environment is set up before both.
struct Fixture {
  VideoEnv env;
  RecordingSink sink;
  VideoEngine engine{sink};
};

TEST(ProcessVideoFile, PlansGiveTheirNamesAndSizesInBothModes) {
  NEED_FFMPEG();
  Fixture f;
  const fs::path src = f.env.folder("src");
  makeTestVideo(src / "small.mp4", {.width = 270, .height = 480});
  makeTestVideo(src / "wide.mov", {.width = 320, .height = 240, .extra = "-f mov"});
  makeTestVideo(src / "sq.mp4", {.width = 160, .height = 160});
  // The scale limits act on the short side. 270x480 with a minimum of 360 grows by 4/3 to 360x640,
  // which is already 9:16 and gets no pad in its name. 320x240 with a maximum of 180 becomes
  // 240x180, or, padded to portrait, sits on a 180x320 canvas. The square of 160 is padded to 160
  // * 16 / 9 = 284.4, so 284.
  struct Case {
    const char* name;
    std::string file;
    Json extra;
    std::string mode;
    std::string outName;
    int w, h;
  } cases[] = {
      {"enlarged, save as",
       "small.mp4",
       {{"scale_min", 360}, {"scale_max", 720}, {"pad_mode", "auto"}},
       "saveas",
       "small_拉伸720P.mp4",
       360,
       640},
      {"reduced with pad, save as",
       "wide.mov",
       {{"scale_min", 0}, {"scale_max", 180}, {"pad_mode", "portrait"}},
       "saveas",
       "wide_720P_9x16.mp4",
       180,
       320},
      {"square, pad only", "sq.mp4", {{"pad_mode", "auto"}}, "saveas", "sq_9x16.mp4", 160, 284},
      {"in place on a .mov",
       "wide.mov",
       {{"scale_max", 180}},
       "inplace",
       "wide_720P.mp4",
       240,
       180},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder of its own for each case: an in-place job removes its source, and a shared output
    // folder could change the names by adding numbers.
    const fs::path in = f.env.folder("in" + std::to_string(n)) / c.file;
    fs::copy_file(src / c.file, in);
    const fs::path out =
        c.mode == "inplace" ? in.parent_path() : f.env.folder("out" + std::to_string(n));
    Json j = request("t" + std::to_string(n), in, c.mode, c.mode == "inplace" ? fs::path{} : out);
    // Adds the case's keys and would overwrite any the basic request already has.
    j.update(c.extra);
    ++n;
    auto r = f.engine.ProcessVideoFile(reqJSON(j));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->Status, "done");
    EXPECT_EQ(r->Output, (out / c.outName).string());
    ProbedFile p = probeFile(r->Output);
    EXPECT_EQ(p.width, c.w);
    EXPECT_EQ(p.height, c.h);
    EXPECT_NEAR(p.durationMs, 1000, 100);
    EXPECT_EQ(p.audioStreams, 1);
    // In place, the result has a name other than the source's here, so the source must be gone.
    // Save as leaves it alone.
    EXPECT_EQ(fs::exists(in), c.mode != "inplace");
    EXPECT_FALSE(hasHiddenTemp(out));
    // Results are as readable as any file the user makes.
    auto perms = fs::status(r->Output).permissions();
    EXPECT_NE(perms & fs::perms::others_read, fs::perms::none);
  }
  EXPECT_TRUE(f.env.tmpDirEmpty());
}

TEST(ProcessVideoFile, NothingToDoAndNotSmallerResultsGiveTheSourceItself) {
  NEED_FFMPEG();
  Fixture f;
  const fs::path src = f.env.folder("src");
  const fs::path plain = makeTestVideo(src / "a.mp4", {.width = 320, .height = 240});
  // A noisy picture at 300 kb/s: re-encoded at the 516 kb/s floor it grows.
  const fs::path noisy = makeTestVideo(
      src / "n.mp4", {.width = 320, .height = 240, .extra = "-vf noise=alls=40:allf=t -b:v 300k"});
  const fs::path out = f.env.folder("out");

  // Nothing to do: byte copies under the free names, no event.
  auto r1 = f.engine.ProcessVideoFile(reqJSON(request("c", plain, "saveas", out)));
  // The same request again: "a.mp4" is now taken, so the copy gets the next free name and the
  // first one is not overwritten.
  auto r2 = f.engine.ProcessVideoFile(reqJSON(request("c", plain, "saveas", out)));
  ASSERT_TRUE(r1 && r2);
  EXPECT_EQ(r1->Output, (out / "a.mp4").string());
  EXPECT_EQ(r2->Output, (out / "a (1).mp4").string());
  EXPECT_EQ(sha256Of(r2->Output), sha256Of(plain));
  const std::string before = sha256Of(plain);
  // In place with nothing to do there is no file to deliver, so the job succeeds as "skipped" with
  // an empty output path.
  auto skip = f.engine.ProcessVideoFile(reqJSON(request("c", plain, "inplace")));
  ASSERT_TRUE(skip);
  EXPECT_EQ(skip->Status, "skipped");
  EXPECT_EQ(skip->Output, "");
  EXPECT_EQ(sha256Of(plain), before);

  // The floor case: the re-encode is dropped, the source stands in.
  Json floor = request("f", noisy, "saveas", out);
  floor["bitrate_boost"] = true;
  auto fl = f.engine.ProcessVideoFile(reqJSON(floor));
  ASSERT_TRUE(fl) << fl.error().message();
  // The name has no suffix, and the hash below matches the source: the user gets the source's
  // bytes, not the larger encode.
  EXPECT_EQ(fl->Output, (out / "n.mp4").string());
  EXPECT_EQ(sha256Of(fl->Output), sha256Of(noisy));
  floor = request("f", noisy, "inplace");
  floor["bitrate_boost"] = true;
  auto fi = f.engine.ProcessVideoFile(reqJSON(floor));
  ASSERT_TRUE(fi) << fi.error().message();
  EXPECT_EQ(fi->Status, "skipped");
  EXPECT_TRUE(fs::exists(noisy));
  EXPECT_TRUE(f.sink.percents("c").empty());
  // An encode did run for this id, yet its result was dropped, and no progress may have been
  // reported for it.
  EXPECT_TRUE(f.sink.percents("f").empty());
  EXPECT_FALSE(hasHiddenTemp(out));
  // An in-place job works in the source's folder, so that one is checked for leftovers as well.
  EXPECT_FALSE(hasHiddenTemp(src));
}

TEST(ProcessVideoFile, RatesAudioAndInPlaceReplacementUnderTheSameName) {
  NEED_FFMPEG();
  Fixture f;
  const fs::path src = f.env.folder("src");
  // With -qp 0 the noisy source is lossless and large, so the 500 kb/s result further down is
  // bound to be smaller.
  const fs::path rich = makeTestVideo(
      src / "a.mp4", {.width = 320, .height = 240, .extra = "-vf noise=alls=30:allf=t -qp 0"});
  // Rate control needs some frames to settle: two seconds of a calmer picture, large enough that
  // the higher rate can be spent (at 640x360 the encoder tops out near 2.4 Mbit/s whatever it is
  // asked, and with many encoder threads the two rates came out only 2.4 x apart).
  const fs::path calm = makeTestVideo(
      src / "c.mp4", {.width = 1280, .height = 720, .fps = 15, .seconds = 2, .extra = "-qp 0"});
  const fs::path silent =
      makeTestVideo(src / "s.mp4", {.width = 320, .height = 240, .audio = false});
  const fs::path out = f.env.folder("out");
  int64_t rates[2] = {};
  int i = 0;
  for (int k : {1000, 4000}) {
    Json j = request("r", calm, "saveas", out);
    j["bitrate_mode"] = "bitrate";
    j["bitrate_k"] = k;
    // The same seed in both runs leaves the requested rate as the only difference between them.
    j["noise_seed"] = 1;
    auto r = f.engine.ProcessVideoFile(reqJSON(j));
    ASSERT_TRUE(r) << r.error().message();
    rates[i++] = probeFile(r->Output).videoBitrate;
  }
  // The requests are 4 times apart; asking for 2.5 leaves room for rate control that misses its
  // target on a short clip.
  EXPECT_GE(rates[1], 2.5 * rates[0]) << rates[0] << " " << rates[1];

  Json s = request("s", silent, "saveas", out);
  s["noise_seed"] = 2;
  auto rs = f.engine.ProcessVideoFile(reqJSON(s));
  ASSERT_TRUE(rs) << rs.error().message();
  // A source without sound must not gain an audio track.
  EXPECT_EQ(probeFile(rs->Output).audioStreams, 0);

  // In place, empty suffix: the result takes the source's own name.
  const fs::path in = f.env.folder("ip") / "a.mp4";
  // The job replaces its input, so it works on a copy, and the original stays for comparing hash
  // and size.
  fs::copy_file(rich, in);
  Json ip = request("ip", in, "inplace");
  ip["bitrate_mode"] = "bitrate";
  ip["bitrate_k"] = 500;
  ip["noise_seed"] = 3;
  auto r = f.engine.ProcessVideoFile(reqJSON(ip));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->Output, in.string());
  EXPECT_NE(sha256Of(in), sha256Of(rich));
  EXPECT_LT(fs::file_size(in), fs::file_size(rich));
  EXPECT_EQ(filesIn(in.parent_path()), std::vector<std::string>{"a.mp4"});
  auto pct = f.sink.percents("ip");
  ASSERT_FALSE(pct.empty());
  EXPECT_EQ(pct.back(), 100);
  // 100 is reported exactly once and last, and the values do not go back, though neighbours may be
  // equal.
  EXPECT_EQ(std::count(pct.begin(), pct.end(), 100), 1);
  EXPECT_TRUE(std::is_sorted(pct.begin(), pct.end()));
}

TEST(ProcessVideoFile, BadRequestsFailBeforeAnythingRuns) {
  Fixture f;
  const fs::path dir = f.env.folder("d");
  const fs::path file = dir / "a.mp4";
  // One byte is enough, since these requests fail before the file's content matters. That is also
  // why this test needs no ffmpeg.
  std::ofstream(file) << "x";
  // An empty id, an empty input and a missing output folder in save-as mode share one message. The
  // relative paths "a.mp4" and "out" get the same messages as paths that do not exist. The last
  // two fail in the decoder: one is no JSON, the other has a number for its id.
  struct Case {
    std::string json;
    std::string message;  // empty: a Decode error
  } cases[] = {
      {Json({{"id", ""}, {"input", file.string()}, {"output_dir", dir.string()}}).dump(),
       "处理参数不完整"},
      {Json({{"id", "x"}, {"input", ""}, {"output_dir", dir.string()}}).dump(), "处理参数不完整"},
      {Json({{"id", "x"}, {"input", file.string()}, {"file_mode", "saveas"}}).dump(),
       "处理参数不完整"},
      {Json({{"id", "x"}, {"input", "a.mp4"}, {"output_dir", dir.string()}}).dump(),
       "输入文件不存在或不是普通文件: a.mp4"},
      {Json({{"id", "x"}, {"input", (dir / "none.mp4").string()}, {"output_dir", dir.string()}})
           .dump(),
       "输入文件不存在或不是普通文件: " + (dir / "none.mp4").string()},
      {Json({{"id", "x"}, {"input", file.string()}, {"output_dir", file.string()}}).dump(),
       "输出目录不存在或不是目录: " + file.string()},
      {Json({{"id", "x"}, {"input", file.string()}, {"output_dir", "out"}}).dump(),
       "输出目录不存在或不是目录: out"},
      {"not json", ""},
      {R"({"id":1})", ""},
  };
  for (const auto& c : cases) {
    auto r = processText(f.engine, c.json);
    ASSERT_FALSE(r) << c.json;
    if (c.message.empty())
      EXPECT_TRUE(r.error().has(ErrorCode::Decode)) << c.json;
    else
      EXPECT_EQ(r.error().message(), c.message);
  }
}

TEST(ProcessVideoFile, TwoJobsWithOneStemIntoOneFolderBothComplete) {
  NEED_FFMPEG();
  Fixture f;
  const fs::path a = makeTestVideo(f.env.folder("x") / "a.mp4", {.width = 320, .height = 240});
  // The mirrored picture gives the two sources different content, so the hashes below would show
  // one job's result delivered for both.
  const fs::path b = makeTestVideo(f.env.folder("y") / "a.mp4",
                                   {.width = 320, .height = 240, .extra = "-vf hflip"});
  const fs::path out = f.env.folder("out");
  auto job = [&](const std::string& id, const fs::path& in) {
    Json j = request(id, in, "saveas", out);
    j["scale_max"] = 180;
    return f.engine.ProcessVideoFile(reqJSON(j));
  };
  auto ra = std::async(std::launch::async, job, "a", a);
  auto rb = std::async(std::launch::async, job, "b", b);
  auto x = ra.get(), y = rb.get();
  ASSERT_TRUE(x && y);
  // Either job may finish first and take the plain name, so the names are compared as a set.
  std::set<std::string> names{fs::path(x->Output).filename(), fs::path(y->Output).filename()};
  EXPECT_EQ(names, (std::set<std::string>{"a_720P.mp4", "a_720P (1).mp4"}));
  EXPECT_NE(sha256Of(x->Output), sha256Of(y->Output));
  for (const auto& p : {x->Output, y->Output}) {
    EXPECT_EQ(probeFile(p).width, 240);
    EXPECT_NEAR(probeFile(p).durationMs, 1000, 100);
  }
  // Exactly the two results: no temporary file is left and neither job replaced the other's
  // output.
  EXPECT_EQ(filesIn(out).size(), 2u);
}

TEST(ProcessVideoFile, CancelDuringTheEncodeOrTheEncoderChoice) {
  NEED_FFMPEG();
  Fixture f;
  const fs::path src = f.env.folder("src");
  // Long enough at 1280x720 that the encode is still running when cancelled.
  const fs::path big =
      makeTestVideo(src / "a.mp4", {.width = 640, .height = 360, .fps = 15, .seconds = 20});
  const fs::path in = f.env.folder("ip") / "a.mp4";
  fs::copy_file(big, in);
  const std::string sum = sha256Of(in);

  // During the first call's encoder choice: the wrapper makes every encoder
  // test slow, so the job waits for it before any encode starts.
  f.env.wrapFfmpeg("case \"$*\" in *color=c=black*) sleep 1;; esac; exec \"$REAL\" \"$@\"");
  // The order matters. The first job starts the engine's encoder choice and is cancelled while
  // waiting for it. The second can report progress only once that choice has been completed.
  for (const char* when : {"encoder choice", "encode"}) {
    SCOPED_TRACE(when);
    Json j = request(when, in, "inplace");
    j["scale_min"] = 720;
    auto job =
        std::async(std::launch::async, [&] { return f.engine.ProcessVideoFile(reqJSON(j)); });
    if (std::string(when) == "encode") {
      // A first progress value proves that the encode is running. The loop is capped, and the
      // assertion after it tells a timeout from success.
      for (auto until = std::chrono::steady_clock::now() + budget(20s);
           f.sink.percents(when).empty() && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(20ms);
      ASSERT_FALSE(f.sink.percents(when).empty());
    } else {
      // An encoder test sleeps for one second, so half a second in the job is still waiting for
      // the choice.
      std::this_thread::sleep_for(500ms);
    }
    f.engine.CancelProcessVideo(when);
    ASSERT_EQ(job.wait_for(tightBudget(3s)), std::future_status::ready);
    auto r = job.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "已取消");
    // A cancelled job must not have told the user that it was complete.
    for (int p : f.sink.percents(when)) EXPECT_LT(p, 100);
    // The source is the only file left, so the partial result beside it has been removed.
    EXPECT_EQ(filesIn(in.parent_path()), std::vector<std::string>{"a.mp4"});
    EXPECT_EQ(sha256Of(in), sum);
  }
  // The cancelled wait did not stop the choice for everyone else.
  auto runs = f.env.loggedRuns();
  // A run with a scale filter is a real encode, not an encoder test, so the choice must have come
  // to an end after the first cancel.
  EXPECT_TRUE(std::any_of(runs.begin(), runs.end(), [](const std::string& l) {
    return l.find("-vf scale=") != std::string::npos;
  }));
  EXPECT_TRUE(f.env.tmpDirEmpty());
  // An unknown id is ignored.
  f.engine.CancelProcessVideo("nobody");
}

// Whatever breaks once the encode has finished, the job fails and the user
// still has a whole video: the source, or the encoded result where the
// message says it was left.
TEST(ProcessVideoFile, FailuresAfterTheEncodeLoseNoVideo) {
  NEED_FFMPEG();
  Fixture f;
  const fs::path sample =
      makeTestVideo(f.env.folder("src") / "a.mp4", {.width = 320, .height = 240});
  const std::string sum = sha256Of(sample);

  // In place with a suffix: the result is committed under its own name, then
  // the source cannot be removed (something else took its name).
  {
    SCOPED_TRACE("source cannot be removed");
    const fs::path dir = f.env.folder("ip");
    const fs::path in = dir / "a.mp4";
    fs::copy_file(sample, in);
    // Only the run that writes a temporary result is changed. After a successful encode the source
    // moves to "a.mp4.kept" and a folder that is not empty takes its name, which cannot be removed
    // like a file, even by root. A failed encode passes its exit code on.
    f.env.wrapFfmpeg("case \"$*\" in *.vp-tmp-*) \"$REAL\" \"$@\" || exit $?; mv " +
                     shellQuote(in.string()) + " " + shellQuote(in.string() + ".kept") +
                     " && mkdir -p " + shellQuote((in / "x").string()) +
                     ";; *) exec \"$REAL\" \"$@\";; esac");
    Json j = request("ip", in, "inplace");
    j["scale_max"] = 180;
    auto r = f.engine.ProcessVideoFile(reqJSON(j));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message().rfind("替换原视频失败: ", 0), 0u) << r.error().message();
    // There is no "a_720P.mp4" in the list: when the source cannot be removed, the committed
    // result is taken back, and the moved source is still whole.
    EXPECT_EQ(filesIn(dir), (std::vector<std::string>{"a.mp4", "a.mp4.kept"}));
    EXPECT_EQ(sha256Of(in.string() + ".kept"), sum);
  }

  // Save as: the output folder moves away while the encode runs, so the
  // result cannot take its final name; it stays where the message says.
  {
    SCOPED_TRACE("output folder gone");
    const fs::path out = f.env.folder("out");
    const fs::path gone = f.env.folder("gone");
    // The folder must not exist when the wrapper runs: mv would put the output folder inside it
    // instead of giving it this name.
    fs::remove(gone);
    f.env.wrapFfmpeg("case \"$*\" in *.vp-tmp-*) \"$REAL\" \"$@\" || exit $?; mv " +
                     shellQuote(out.string()) + " " + shellQuote(gone.string()) +
                     ";; *) exec \"$REAL\" \"$@\";; esac");
    Json j = request("sa", sample, "saveas", out);
    j["scale_max"] = 180;
    auto r = f.engine.ProcessVideoFile(reqJSON(j));
    ASSERT_FALSE(r);
    const std::string msg = r.error().message();
    // The message names the path under the old folder, as the job knew it. The file itself moved
    // along with the folder, so only its name is compared below.
    EXPECT_EQ(msg.rfind("成品改名失败（临时文件 " + out.string() + "/.vp-tmp-", 0), 0u) << msg;
    const auto left = filesIn(gone);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_NE(msg.find(left[0]), std::string::npos) << msg;
    // 320x240 with a maximum of 180 gives a width of 240, so the file left behind is the finished
    // encode and can be played.
    EXPECT_EQ(probeFile(gone / left[0]).width, 240);
  }
  EXPECT_EQ(sha256Of(sample), sum);
}

// A real full disk: a small tmpfs, mounted for the test.
class SmallDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    // The process id keeps test programs that run at the same time apart.
    mountPoint_ = fs::temp_directory_path() / ("velmora-full-" + std::to_string(getpid()));
    fs::create_directories(mountPoint_);
    if (mount("tmpfs", mountPoint_.c_str(), "tmpfs", 0, "size=400k") != 0) {
      fs::remove(mountPoint_);
      GTEST_SKIP() << "could not mount a tmpfs: " << strerror(errno);
    }
    mounted_ = true;
  }
  void TearDown() override {
    // Unmounting comes first because a mount point in use cannot be removed. MNT_DETACH works even
    // while a file there is still open.
    if (mounted_) umount2(mountPoint_.c_str(), MNT_DETACH);
    std::error_code ec;
    fs::remove(mountPoint_, ec);
  }
  fs::path mountPoint_;
  bool mounted_ = false;
};

TEST_F(SmallDisk, AFullDiskStopsTheJobAfterOneRunAndLeavesNothing) {
  NEED_FFMPEG();
  Fixture f;
  // No script is given: the wrapper is here only so that the runs are logged and can be counted.
  f.env.wrapFfmpeg();
  const fs::path in = makeTestVideo(
      f.env.folder("src") / "a.mp4",
      {.width = 320, .height = 240, .seconds = 2, .extra = "-vf noise=alls=40:allf=t -b:v 4M"});
  Json j = request("full", in, "saveas", mountPoint_);
  j["scale_min"] = 480;
  j["bitrate_mode"] = "bitrate";
  // 8000 kbit/s for 2 s is about 2 MB, five times what the disk holds, so it fills up during the
  // encode.
  j["bitrate_k"] = 8000;
  auto r = f.engine.ProcessVideoFile(reqJSON(j));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "磁盘空间不足");
  size_t encodes = 0;
  for (const auto& l : f.env.loggedRuns())
    if (l.find("-vf scale=") != std::string::npos) ++encodes;
  // One encode means that a full disk is not taken for a failed hardware start, which would be
  // tried again in software.
  EXPECT_EQ(encodes, 1u);
  EXPECT_TRUE(filesIn(mountPoint_).empty());
}

}  // namespace
}  // namespace velmora::core
