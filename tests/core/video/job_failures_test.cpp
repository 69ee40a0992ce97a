// What a failing job leaves: an in-place source survives every failure, and
// file-system failures reach the pages as the engine's own sentences, never
// the system's wording or a hidden temporary name (that detail is logged).
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "core/logging/log.hpp"
#include "core/video/engine.hpp"
#include "video_env.hpp"

namespace velmora::core {
namespace {

using namespace velmora::testing;
namespace fs = std::filesystem;
using Json = nlohmann::json;

// A macro, because GTEST_SKIP returns from the function it is written in; inside a helper function
// it would leave only the helper and the test would run on.
#define NEED_FFMPEG() \
  if (!ffmpegAvailable()) GTEST_SKIP() << "needs Debian's ffmpeg and ffprobe in /usr/bin"

// Collects the log lines written while it lives. The mutex lets the observer's callback and any()
// run on different threads.
class LogLines {
 public:
  LogLines()
      : observer_([this](std::string_view l) {
          std::lock_guard lock(mu_);
          lines_.emplace_back(l);
        }) {}
  // Both fragments must stand in the same line; two lines with one fragment each do not count.
  bool any(const std::string& a, const std::string& b) {
    std::lock_guard lock(mu_);
    for (const auto& l : lines_)
      if (l.find(a) != std::string::npos && l.find(b) != std::string::npos) return true;
    return false;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
  // Declared last on purpose: members are built in this order and destroyed in reverse, so the
  // mutex and the vector exist before the callback can run and outlive the observer.
  LogObserver observer_;
};

// Each row runs one job in a folder of its own on a fresh copy of the turned source, then checks
// the exact message, the copy's hash and the files left beside it.
TEST(InPlaceJobs, ATurnedSourceSurvivesEveryFailure) {
  NEED_FFMPEG();
  VideoFixture f;
  const fs::path source = TurnedSources(f.env.folder("src")).r90;
  const std::string sum = sha256Of(source);
  enum class Job { Process, Fission };
  // The first wrapper fails only runs whose arguments name a .vp-tmp- file and hands the others to
  // the real program. The next two add -noautorotate, so ffmpeg ignores the turn and writes
  // 640x360 where the displayed picture calls for 360x640; the job must notice this before the
  // source is replaced.
  struct Case {
    const char* name;
    Job job;
    std::string ffmpeg;  // the wrapper's body; empty: the real program
    bool cancelFirst;    // a cancel reaches the host before the request
    bool unwritable;     // the source's folder refuses new files
    std::string error;
  } cases[] = {
      {"the encode fails", Job::Process,
       "case \"$*\" in *.vp-tmp-*) echo 'Conversion failed!' >&2; exit 1;; esac; exec \"$REAL\" "
       "\"$@\"",
       false, false, "处理失败: Conversion failed!"},
      {"the result ignores the turn", Job::Process, "exec \"$REAL\" -noautorotate \"$@\"", false,
       false,
       "成品校验失败: "
       "成品画面为横屏（640x360），原视频按显示画面应得竖屏（360x640），已保留原视频"},
      {"the variants ignore the turn", Job::Fission, "exec \"$REAL\" -noautorotate \"$@\"", false,
       false,
       "成品校验失败: "
       "成品画面为横屏（640x360），原视频按显示画面应得竖屏（360x640），已保留原视频"},
      {"cancelled before the request came", Job::Process, "", true, false, "已取消"},
      {"fission cancelled before the request came", Job::Fission, "", true, false, "已取消"},
      {"the folder refuses new files", Job::Process, "", false, true, "处理失败: 输出文件夹不可写"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "ip" + std::to_string(n++);
    const fs::path dir = f.env.folder(id);
    const fs::path in = dir / "phone.mp4";
    fs::copy_file(source, in);
    f.env.wrapFfmpeg(c.ffmpeg.empty() ? "exec \"$REAL\" \"$@\"" : c.ffmpeg);
    // The environment is shared by all rows, so runs are counted from here; a row cancelled in
    // advance must not add one.
    const size_t runsBefore = f.env.loggedRuns().size();
    std::optional<UnwritableFolder> locked;
    if (c.unwritable) {
      locked.emplace(dir);
      // Some users, root for one, are not bound by folder permissions. The skip ends the whole
      // test, not just this row.
      if (!locked->works()) GTEST_SKIP() << "cannot make a folder refuse new files here";
    }
    // No job with this id exists yet, so the engine has to remember the cancel until the request
    // arrives.
    if (c.cancelFirst) f.engine.CancelProcessVideo(id);
    Json j{{"id", id},
           {"input", in.string()},
           {"file_mode", "inplace"},
           {"scale_min", 360},
           {"scale_max", 720},
           {"pad_mode", "auto"},
           {"bitrate_mode", "follow"},
           {"prefetch", pagesPrefetch(in)}};
    std::string error;
    if (c.job == Job::Process) {
      auto r = processAsSent(f.engine, j);
      ASSERT_FALSE(r);
      error = r.error().message();
    } else {
      // Fission takes the same request; only these two fields are added.
      j.update({{"mode", "deep"}, {"count", 2}});
      auto r = fissionAsSent(f.engine, j);
      ASSERT_FALSE(r);
      error = r.error().message();
    }
    // The folder is unlocked before its contents are examined.
    locked.reset();
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(sha256Of(in), sum);
    std::printf("# %-42s source %s %s\n", c.name, in.filename().c_str(),
                sha256Of(in) == sum ? "intact" : "CHANGED");
    if (c.cancelFirst) EXPECT_EQ(f.env.loggedRuns().size(), runsBefore) << "ffmpeg started";
    // A failed single job leaves nothing beside the source; fission keeps the variants it wrote.
    const auto left = filesIn(dir);
    if (c.job == Job::Process) EXPECT_EQ(left, std::vector<std::string>{"phone.mp4"});
    // rfind with position 0 only tests the start of the name, so this says that no file begins
    // with the temporary prefix.
    for (const auto& name : left) EXPECT_EQ(name.rfind(".vp-tmp-", 0), std::string::npos) << name;
  }
  EXPECT_TRUE(f.env.tmpDirEmpty());
}

// Each row names a job and the place where the file system fails it. The failure reaches the
// caller as one fixed sentence, while the log has to name the folder.
TEST(JobFileFailures, ReachThePagesAsPlainSentencesWithTheDetailInTheLog) {
  NEED_FFMPEG();
  VideoFixture f;
  const fs::path src = f.env.folder("src");
  // The two sources lead to different work: the mp4 is scaled or split into variants, while the
  // mov is sent with no changes asked and is simply copied.
  const fs::path movie = makeTestVideo(src / "a.mp4", {.width = 320, .height = 240});
  const fs::path mov =
      makeTestVideo(src / "m.mov", {.width = 320, .height = 240, .extra = "-f mov"});
  enum class Where { OutputLocked, OutputGoneWhileProbing, ScratchLocked };
  struct Case {
    const char* name;
    fs::path input;
    Json job;  // "mode" present: fission
    Where where;
    std::string error;
  } cases[] = {
      {"a re-encode into a folder that refuses files",
       movie,
       {{"scale_max", 180}},
       Where::OutputLocked,
       "处理失败: 输出文件夹不可写"},
      {"a byte copy (nothing to do) into such a folder", mov, Json::object(), Where::OutputLocked,
       "处理失败: 输出文件夹不可写"},
      {"fast fission copies into such a folder",
       movie,
       {{"mode", "fast"}, {"count", 2}},
       Where::OutputLocked,
       "处理失败: 输出文件夹不可写"},
      {"deep fission into such a folder",
       movie,
       {{"mode", "deep"}, {"count", 2}},
       Where::OutputLocked,
       "处理失败: 输出文件夹不可写"},
      {"the output folder vanishes while the source is probed",
       movie,
       {{"scale_max", 180}},
       Where::OutputGoneWhileProbing,
       "处理失败: 输出文件夹不存在"},
      {"pre-processing when the system's temporary folder refuses files",
       movie,
       {{"mode", "deep"}, {"count", 2}, {"scale_max", 180}},
       Where::ScratchLocked,
       "处理失败: 系统临时文件夹不可写"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "fs" + std::to_string(n++);
    const fs::path out = f.env.folder(id);
    Json j{{"id", id},
           {"input", c.input.string()},
           {"output_dir", out.string()},
           {"file_mode", "saveas"},
           {"bitrate_mode", "follow"}};
    // The row's fields are laid over the common request; a "mode" among them sends the job to
    // fission further down.
    j.update(c.job);
    std::optional<UnwritableFolder> locked;
    if (c.where == Where::OutputLocked) locked.emplace(out);
    if (c.where == Where::ScratchLocked) locked.emplace(f.env.tmpDir());
    if (locked && !locked->works()) GTEST_SKIP() << "cannot make a folder refuse new files here";
    const fs::path ffprobe = f.env.toolDir() / "ffprobe";
    // A script takes ffprobe's place, deletes the output folder and then runs the real program.
    // The folder is thus there when the job arrives and gone by the time it writes.
    if (c.where == Where::OutputGoneWhileProbing) {
      // Removed first, because opening a symlink for writing would write through to the program it
      // points at.
      fs::remove(ffprobe);
      std::ofstream(ffprobe) << "#!/bin/sh\nrm -rf " << shellQuote(out.string()) << "\nexec "
                             << kSystemFfprobe << " \"$@\"\n";
      // A file made by ofstream has no execute permission, and the engine has to run this one.
      fs::permissions(ffprobe, fs::perms::owner_all);
    }
    // A new collector for each row, so that a line logged by an earlier job cannot satisfy the
    // check below.
    LogLines log;
    std::string error;
    if (j.contains("mode")) {
      auto r = fissionAsSent(f.engine, j);
      ASSERT_FALSE(r);
      error = r.error().message();
    } else {
      auto r = processAsSent(f.engine, j);
      ASSERT_FALSE(r);
      error = r.error().message();
    }
    // Released before the folders are listed, and before the next row, which may need the
    // temporary folder again.
    locked.reset();
    // Puts the real ffprobe back; otherwise later rows would still run the deleting script.
    if (c.where == Where::OutputGoneWhileProbing) {
      fs::remove(ffprobe);
      fs::create_symlink(kSystemFfprobe, ffprobe);
    }
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(error.find(".vp-tmp-"), std::string::npos);
    EXPECT_EQ(error.find("velmora-fission"), std::string::npos);
    // The system's own words stay in the log, beside the folder they concern.
    const std::string folder =
        c.where == Where::ScratchLocked ? f.env.tmpDir().string() : out.string();
    EXPECT_TRUE(log.any("[视频处理]", folder)) << "no log line names " << folder;
    EXPECT_TRUE(fs::exists(c.input));
    // The folder deleted during probing may stay missing, but a folder that exists must hold no
    // partial output.
    if (fs::exists(out)) EXPECT_TRUE(filesIn(out).empty());
  }
  EXPECT_TRUE(f.env.tmpDirEmpty());
}

}  // namespace
}  // namespace velmora::core
