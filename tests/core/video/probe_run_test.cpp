// The probe, the encode runner and the encoder choice against Debian's
// ffmpeg and ffprobe, placed in each test's own toolchain folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <thread>

#include "core/errors/structured.hpp"
#include "core/logging/log.hpp"
#include "core/video/encode_runner.hpp"
#include "core/video/encoder.hpp"
#include "core/video/probe.hpp"
#include "support/time_scale.hpp"
#include "video_env.hpp"

namespace velmora::core {
namespace {

using namespace velmora::testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Runs the real ffprobe and ffmpeg through the probe, the encode runner and the encoder choice,
// then checks values, messages, log lines and timing. A test builds its own VideoEnv and generates
// its inputs there. Many then put a shell wrapper in ffmpeg's place which changes one behaviour
// and hands over to the real program through $REAL. What happened is read back from returned
// results, from log lines caught by a LogObserver, or from the environment's list of runs. The
// skip macro has to stand in the test body itself, because GTEST_SKIP leaves only the function it
// is written in.
#define NEED_FFMPEG() \
  if (!ffmpegAvailable()) GTEST_SKIP() << "needs Debian's ffmpeg and ffprobe in /usr/bin"

// A file that cannot be opened gives an empty string, not an error, so callers have to check what
// they parse from it.
std::string readFile(const fs::path& p) {
  std::ifstream in(p);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(VideoProbeFiles, RealFilesMapAsTheTableSays) {
  NEED_FFMPEG();
  VideoEnv env;
  const fs::path d = env.folder("in");
  // Audio first, then video.
  makeVideoFile(d / "audio_first.mp4",
                "-f lavfi -i testsrc2=s=320x240:r=15:d=1 -f lavfi -i sine=d=1 -map 1:a -map 0:v "
                "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac");
  makeTestVideo(d / "b.mkv", {.width = 160, .height = 120});
  makeTestVideo(d / "plain.mp4", {.width = 320, .height = 180});
  // Copies the stream of plain.mp4, so that file must be made first. Its 320x180 picture with a
  // quarter turn is expected back as 180x320.
  makeVideoFile(d / "rotated.mp4", "-i " + shellQuote((d / "plain.mp4").string()) +
                                       " -c copy -metadata:s:v:0 rotate=90");
  makeVideoFile(d / "audio_only.m4a", "-f lavfi -i sine=d=1 -c:a aac");

  auto a = ProbeVideoFile((d / "audio_first.mp4").string());
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_EQ(a->Width, 320);
  EXPECT_EQ(a->Height, 240);
  EXPECT_EQ(a->Codec, "h264");
  EXPECT_GT(a->Bitrate, 0);
  EXPECT_EQ(a->Size, static_cast<int64_t>(fs::file_size(d / "audio_first.mp4")));
  EXPECT_NEAR(a->DurationMs, 1000, 100);
  EXPECT_EQ(a->RFPS, 15);
  EXPECT_EQ(a->AvgFPS, 15);

  // Matroska streams carry no bit rate of their own: the format's is used.
  auto m = ProbeVideoFile((d / "b.mkv").string());
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->Width, 160);
  EXPECT_GT(m->Bitrate, 0);

  // Turned for display: the displayed size.
  auto r = ProbeVideoFile((d / "rotated.mp4").string());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->Width, 180);
  EXPECT_EQ(r->Height, 320);

  // The audio file gets past the file check and fails for lack of a video stream, so its message
  // has no read-failure prefix. The other three are refused as files: a missing one, a name that
  // ffprobe could take for an option, and a folder, which exists but is not a regular file.
  struct Bad {
    std::string path;
    std::string message;
  } bad[] = {
      {(d / "audio_only.m4a").string(), "未找到视频流"},
      {(d / "missing.mp4").string(),
       "读取视频信息失败: 输入文件不存在或不是普通文件: " + (d / "missing.mp4").string()},
      {"-i.mp4", "读取视频信息失败: 输入文件不存在或不是普通文件: -i.mp4"},
      {d.string(), "读取视频信息失败: 输入文件不存在或不是普通文件: " + d.string()},
  };
  for (const auto& b : bad) {
    auto e = ProbeVideoFile(b.path);
    ASSERT_FALSE(e) << b.path;
    EXPECT_EQ(e.error().message(), b.message);
  }
  EXPECT_TRUE(env.tmpDirEmpty());
}

TEST(VideoProbeFiles, PrefetchIsUsedWhenItHoldsEnoughAndAFailedProbeKeepsIt) {
  NEED_FFMPEG();
  VideoEnv env;
  const fs::path file = makeTestVideo(env.folder("in") / "a.mp4", {});
  VideoFileMeta pre;
  pre.Width = 720;
  pre.Height = 1280;
  pre.DurationMs = 20000;
  pre.Size = 10000000;
  // The toolchain is taken away: any probe would fail.
  fs::remove(env.toolDir() / "ffprobe");
  // The bit rate is left unset in the prefetch and is worked out from size and duration:
  // 10,000,000 bytes * 8 / 20 s = 4,000,000 bit/s.
  auto m = processSourceMeta(file.string(), pre, false);
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->Bitrate, 4000000);
  EXPECT_EQ(m->Width, 720);
  // Without frame rates a failing probe changes nothing, and no guard follows.
  VideoFileMeta kept = ensureFrameRateMeta(file.string(), *m);
  // Compares the whole record, so a failed probe may not blank or alter even one field.
  EXPECT_EQ(kept, *m);
  EXPECT_TRUE(frameRateGuardArgs(&kept).empty());

  // The name is free again because the link was removed above; create_symlink would throw on an
  // existing one.
  fs::create_symlink(kSystemFfprobe, env.toolDir() / "ffprobe");
  auto probed = processSourceMeta(file.string(), pre, true);
  ASSERT_TRUE(probed) << probed.error().message();
  EXPECT_EQ(probed->Width, 160);  // ffprobe's record replaces the prefetch
  EXPECT_EQ(probed->Height, 120);
  // Starts from the same record that the failing probe left alone, so the rate seen here can only
  // come from ffprobe.
  VideoFileMeta withRates = ensureFrameRateMeta(file.string(), *m);
  EXPECT_EQ(withRates.RFPS, 10);
}

// An endless source behind each program: the deadlines end them on time.
TEST(VideoProbeFiles, ProbeAndEncoderTestDeadlinesAreKept) {
  NEED_FFMPEG();
  VideoEnv env;
  const fs::path file = makeTestVideo(env.folder("in") / "a.mp4", {});
  fs::remove(env.toolDir() / "ffprobe");
  {
    // The inner block closes the stream before the script is run. Otherwise the text could still
    // sit in the buffer, and Linux refuses to execute a file that is open for writing.
    std::ofstream s(env.toolDir() / "ffprobe");
    // The script ignores the arguments it is given, and its source has no duration, so it does not
    // end by itself. With exec, ffprobe takes over the shell's process, and ending that one
    // process ends the probe.
    s << "#!/bin/sh\nexec " << kSystemFfprobe
      << " -v quiet -f lavfi -show_frames testsrc2=r=5 >/dev/null\n";
  }
  // A file made by ofstream has no execute permission, and the probe would then fail at once
  // without testing the deadline.
  fs::permissions(env.toolDir() / "ffprobe", fs::perms::owner_all);
  auto t0 = Clock::now();
  auto m = ProbeVideoFile(file.string(), Context::background(), 500ms);
  EXPECT_LT(Clock::now() - t0, tightBudget(2s));
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().message().rfind("读取视频信息失败: ", 0), 0u) << m.error().message();

  // Reads an endless source at its natural speed, whatever encoder is asked for, so the false
  // result below comes from the deadline and says nothing about libx264.
  env.wrapFfmpeg("exec \"$REAL\" -hide_banner -loglevel error -re -f lavfi -i testsrc2 -f null -");
  t0 = Clock::now();
  EXPECT_FALSE(tryH264Encoder((env.toolDir() / "ffmpeg").string(), "libx264", 500ms));
  EXPECT_LT(Clock::now() - t0, tightBudget(2s));
}

TEST(VideoRunner, HugeErrorOutputIsBoundedWithHeadAndTailKept) {
  NEED_FFMPEG();
  VideoEnv env;
  // The real run writes megabytes of frame lines; the wrapper then reports
  // a failure so that the runner logs the error output.
  env.wrapFfmpeg("\"$REAL\" \"$@\"; echo final-line-of-the-run >&2; exit 3");
  std::string logged;
  // The observer sees other log lines too; only the one with the failure prefix is copied, since
  // the view it gets need not outlive the call.
  LogObserver obs([&](std::string_view l) {
    if (l.find("处理失败 ctx") == 0) logged = std::string(l);
  });
  // 1000 frames a second for 20 s make 20,000 frames, and showinfo writes about each one to the
  // error output. The 20000 passed to the runner is the same length in milliseconds.
  const std::vector<std::string> args{
      "-hide_banner", "-f",       "lavfi", "-i",   "testsrc2=s=160x120:r=1000:d=20",
      "-vf",          "showinfo", "-f",    "null", "-progress",
      "pipe:1",       "-nostats", "-"};
  int calls = 0;
  Status st = runFFmpegEncode(
      Context::background(), (env.toolDir() / "ffmpeg").string(), args, 20000,
      [&](int) { ++calls; }, "ctx");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message().rfind("处理失败: ", 0), 0u);
  EXPECT_NE(st.error().message().find("final-line-of-the-run"), std::string::npos);
  // The returned message has its own, separate limit on top of the prefix, and the line above
  // shows that it is the end of the output that survives in it.
  EXPECT_LE(st.error().message().size(), std::string("处理失败: ").size() + kErrMessageBytes);
  EXPECT_GT(calls, 0);
  ASSERT_FALSE(logged.empty());
  // The extra 4096 bytes leave room for what the log line adds around the kept head and tail.
  EXPECT_LT(logged.size(), kErrHeadBytes + kErrTailBytes + 4096);
  EXPECT_NE(logged.find("Input #0, lavfi"), std::string::npos);  // the head
  EXPECT_NE(logged.find("字节）…"), std::string::npos);
  EXPECT_NE(logged.find("final-line-of-the-run"), std::string::npos);  // the tail
}

// Makes the test process adopt orphaned descendants. When the wrapper dies before its ffmpeg
// child, that child is handed to this process, which can then reap it. Otherwise it would go to
// another ancestor, and an unreaped zombie would still count as a member of the group. The setting
// belongs to the whole process, so TearDown switches it off for later tests.
class GroupReaper : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
  void TearDown() override { prctl(PR_SET_CHILD_SUBREAPER, 0); }
};

TEST_F(GroupReaper, ACancelMidEncodeReturnsWithinASecondAndLeavesNoProcess) {
  NEED_FFMPEG();
  VideoEnv env;
  const fs::path pids = env.root() / "pids";
  // The real ffmpeg runs as the wrapper's child, not in its place.
  env.wrapFfmpeg("\"$REAL\" \"$@\" & echo $$ $! > " + shellQuote(pids.string()) + "; wait");
  const fs::path out = env.folder("out") / "x.mp4";
  // With -re the 60 s source takes about 60 s to read, so the encode cannot finish by itself
  // before the cancel.
  const std::vector<std::string> args{"-hide_banner",
                                      "-y",
                                      "-re",
                                      "-f",
                                      "lavfi",
                                      "-i",
                                      "testsrc2=s=160x120:r=10:d=60",
                                      "-c:v",
                                      "libx264",
                                      "-progress",
                                      "pipe:1",
                                      "-nostats",
                                      out.string()};
  Context ctx = Context::withCancel(Context::background());
  std::promise<void> progressed;
  // A promise accepts one value and throws on a second, while progress is reported many times.
  bool once = false;
  Clock::time_point cancelledAt{};
  // The future is taken while the lambda is built, on this thread, before the encode can report
  // anything.
  std::thread canceller([&, f = progressed.get_future()] {
    // The wait is capped, so an encode that reports no progress is cancelled as well and the test
    // does not hang on it.
    f.wait_for(budget(20s));
    cancelledAt = Clock::now();
    ctx.cancel();
  });
  Status st = runFFmpegEncode(
      ctx, (env.toolDir() / "ffmpeg").string(), args, 60000,
      [&](int) {
        if (!once) progressed.set_value();
        once = true;
      },
      "ctx");
  // Taken before the join, so the measured time covers the runner alone. The join also makes it
  // valid to read cancelledAt, which the other thread wrote.
  const auto returnedAt = Clock::now();
  canceller.join();
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().is(errCancelled()));
  EXPECT_LT(returnedAt - cancelledAt, tightBudget(1s));
  pid_t wrapper = 0, child = 0;
  std::istringstream(readFile(pids)) >> wrapper >> child;
  // Zero would change the meaning of the calls below: waitpid(0) waits for any child in our own
  // group, and kill with 0 addresses our own group.
  ASSERT_GT(child, 0);
  bool gone = false;
  for (auto until = Clock::now() + budget(10s); Clock::now() < until;
       std::this_thread::sleep_for(10ms)) {
    // Reaps ffmpeg once it has been handed to this process. Until then the call fails, which does
    // no harm, and the loop tries again.
    waitpid(child, nullptr, WNOHANG);
    // Signal 0 delivers nothing and only asks whether the group led by the wrapper has a member.
    // ESRCH means that none is left, not even a zombie.
    if (kill(-wrapper, 0) != 0 && errno == ESRCH) {
      gone = true;
      break;
    }
  }
  EXPECT_TRUE(gone) << "a process of the job's group survived";
}

TEST(VideoRunner, TheEncoderReadsDevNullAndHoldsNoDescriptorOfOurs) {
  NEED_FFMPEG();
  VideoEnv env;
  int listener = socket(AF_INET, SOCK_STREAM, 0);  // without close-on-exec
  ASSERT_GE(listener, 0);
  ASSERT_EQ(listen(listener, 1), 0);
  const fs::path report = env.root() / "fds";
  // The listing is made from the wrapper's own process just before it turns
  // into ffmpeg, so it shows exactly what ffmpeg starts with.
  env.wrapFfmpeg("ls -l /proc/$$/fd > " + shellQuote(report.string()) + "; exec \"$REAL\" \"$@\"");
  // The zero duration and null callback go with arguments that ask for no progress. The listener
  // stays open until the run is over, so an inherited copy would show in the listing.
  Status st = runFFmpegEncode(
      Context::background(), (env.toolDir() / "ffmpeg").string(),
      {"-hide_banner", "-f", "lavfi", "-i", "color=d=0.1", "-f", "null", "-"}, 0, nullptr, "ctx");
  close(listener);
  EXPECT_TRUE(st) << st.error().message();
  // "lrwx... 0 -> /dev/null": the shell that then turns into ffmpeg.
  std::map<int, std::string> fds;
  std::istringstream in(readFile(report));
  for (std::string line; std::getline(in, line);) {
    auto arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    // In a line ending "64 Jan 1 00:00 0 -> /dev/null" the last space before the arrow comes just
    // ahead of the "0", which becomes the key; the text after the arrow is the target. The "total"
    // line has no arrow and is skipped.
    auto sp = line.rfind(' ', arrow - 1);
    fds[std::stoi(line.substr(sp + 1, arrow - sp - 1))] = line.substr(arrow + 4);
  }
  EXPECT_EQ(fds[0], "/dev/null");
  for (const auto& [fd, target] : fds) {
    EXPECT_EQ(target.find("socket:"), std::string::npos) << fd << " " << target;
    // The shell keeps its script open above 9; nothing else is ours.
    if (fd > 2 && fd < 10) ADD_FAILURE() << "descriptor " << fd << " -> " << target;
  }
}

// Picks out the detection runs by their tiny black test picture and keeps them in the order they
// were logged, which the hardware test relies on.
std::vector<std::string> encoderTests(const VideoEnv& env) {
  std::vector<std::string> out;
  for (const auto& l : env.loggedRuns())
    if (l.find("color=c=black:s=64x64:d=0.1") != std::string::npos) out.push_back(l);
  return out;
}

TEST(VideoEncoder, DetectionRunsOnceAndFallsBackToSoftware) {
  NEED_FFMPEG();
  VideoEnv env;
  env.wrapFfmpeg();
  H264EncoderChoice choice;
  // Two first callers at once share one detection.
  auto a = std::async(std::launch::async, [&] { return choice.detectH264Encoder(); });
  auto b = std::async(std::launch::async, [&] { return choice.detectH264Encoder(); });
  EXPECT_EQ(a.get(), "libx264");
  EXPECT_EQ(b.get(), "libx264");
  // Three candidates were tried once; two separate detections would have logged six runs. The same
  // count after the third call shows that the answer was remembered.
  EXPECT_EQ(encoderTests(env).size(), 3u);
  EXPECT_EQ(choice.detectH264Encoder(), "libx264");
  EXPECT_EQ(encoderTests(env).size(), 3u);
}

// The wrapper's loop takes one argument off the front, swaps it if needed and appends it at the
// back. After as many passes as there are arguments, their order is restored.
TEST(VideoEncoder, AWorkingHardwareEncoderIsChosen) {
  NEED_FFMPEG();
  VideoEnv env;
  // This machine has no such encoder; the wrapper makes the second candidate work.
  env.wrapFfmpeg(
      "for a in \"$@\"; do shift; [ \"$a\" = h264_qsv ] && a=libx264; set -- \"$@\" \"$a\"; "
      "done; exec \"$REAL\" \"$@\"");
  H264EncoderChoice choice;
  EXPECT_EQ(choice.detectH264Encoder(), "h264_qsv");
  auto tests = encoderTests(env);
  // Two runs, not three: the search stops at the first encoder that works.
  ASSERT_EQ(tests.size(), 2u);
  EXPECT_NE(tests[0].find("h264_nvenc"), std::string::npos);
  EXPECT_NE(tests[1].find("h264_qsv"), std::string::npos);
}

// Needs no installed ffmpeg, because a link can be made even if its target is missing.
TEST(VideoEncoder, NoToolchainMeansSoftwareForTheProcess) {
  VideoEnv env(false);
  H264EncoderChoice choice;
  EXPECT_EQ(choice.detectH264Encoder(), "libx264");
  fs::create_directories(env.toolDir());
  fs::create_symlink(kSystemFfmpeg, env.toolDir() / "ffmpeg");
  EXPECT_EQ(choice.detectH264Encoder(), "libx264");
}

// Both cases fail in the first run. The second run swaps the hardware encoder for libx264, which
// cures the first case, but 161 is an odd width and libx264 refuses it again.
TEST(VideoEncoder, AFailedHardwareStartIsRetriedOnceInSoftware) {
  NEED_FFMPEG();
  VideoEnv env;
  env.wrapFfmpeg();
  const fs::path in = makeTestVideo(env.folder("in") / "a.mp4", {.seconds = 1});
  const fs::path out = env.folder("out") / "b.mp4";
  std::vector<std::string> logged;
  LogObserver obs([&](std::string_view l) { logged.emplace_back(l); });
  struct Case {
    const char* name;
    std::string filter;
    std::string encoder;
    size_t runs;
    bool ok;
  } cases[] = {
      {"nvenc cannot start here", "scale=320:240", "h264_nvenc", 2, true},
      {"odd width stops libx264 too", "scale=161:120", "libx264", 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both cases share one environment, so the run list and the caught lines are emptied for the
    // counts to belong to one case.
    fs::remove(env.runLog());
    logged.clear();
    VideoFileMeta meta;
    meta.Width = 160;
    meta.Height = 120;
    meta.Bitrate = 300000;
    ProcessVideoRequest req;
    EncodeJob job{in.string(), c.filter, out.string(), meta, req, 320, 240};
    std::vector<int> percents;
    Status st = runEncodeWithFallback(
        Context::background(), (env.toolDir() / "ffmpeg").string(),
        [&](const std::string& e, bool hw) { return job.args(e, hw); }, c.encoder, 1000,
        [&](int p) { percents.push_back(p); }, "ctx");
    auto runs = env.loggedRuns();
    ASSERT_EQ(runs.size(), c.runs);
    EXPECT_NE(runs[0].find("-hwaccel auto"), std::string::npos);
    EXPECT_NE(runs[0].find("-c:v " + c.encoder), std::string::npos);
    // The retry must drop hardware decoding as well as the hardware encoder, even where the first
    // run already used libx264.
    EXPECT_EQ(runs[1].find("-hwaccel"), std::string::npos);
    EXPECT_NE(runs[1].find("-c:v libx264"), std::string::npos);
    const std::string fallback =
        "[视频处理] GPU 编码路径初始化失败（编码器 " + c.encoder + "），回退软解+libx264 重试";
    EXPECT_NE(std::find(logged.begin(), logged.end(), fallback), logged.end());
    bool retryCtx = false;
    for (const auto& l : logged)
      if (l.find("处理失败 ctx（回退软编重试）") == 0) retryCtx = true;
    // The retry's own failure line appears only if the retry fails; the fallback notice above is
    // expected in both cases.
    EXPECT_EQ(retryCtx, !c.ok);
    if (c.ok) {
      EXPECT_TRUE(st) << st.error().message();
      EXPECT_EQ(probeFile(out).width, 320);
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message().rfind("处理失败: ", 0), 0u);
    }
  }
}

}  // namespace
}  // namespace velmora::core
