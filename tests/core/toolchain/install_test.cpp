// Installing the toolchain from the development cloud: fresh installs,
// upgrades, staged downloads, broken sources and one installer at a time.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "core/toolchain/runtime_layout.hpp"
#include "core/toolchain/toolchain.hpp"
#include "support/time_scale.hpp"
#include "toolchain_fixture.hpp"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using core::runtimeArchive;
using core::runtimeExecutable;
using core::runtimeMarker;

constexpr const char* kProgress = "vp:runtime:progress";

// at() throws on a missing key, so a malformed frame fails the test instead of reading as zero.
double percentOf(const std::string& frame) {
  return nlohmann::json::parse(frame).at("percent").get<double>();
}

std::string versionOf(const std::string& config) {
  return nlohmann::json::parse(config).at("version").get<std::string>();
}

// Covers the whole path from an empty folder: both tools in place, the staging folder gone, and
// progress from 0 to 100.
TEST_F(ToolchainTest, AFreshInstallPutsBothToolsInPlace) {
  auto t = makeToolchain();
  ASSERT_TRUE(install(*t)) << "install failed";
  expectInstalled(dir(), versionOf(config()));
  EXPECT_FALSE(fs::exists(staging()));

  auto frames = sink_.frames(kProgress);
  ASSERT_GE(frames.size(), 4u);
  EXPECT_EQ(frames.front(), R"({"percent":0})");
  EXPECT_EQ(frames.back(), R"({"percent":100})");
  // Two files are fetched and each accounts for half of the scale, so 50 marks the end of the
  // first and splits the frames into one range per file.
  auto half = std::find(frames.begin(), frames.end(), R"({"percent":50})");
  ASSERT_NE(half, frames.end());
  // Non-decreasing within each file.
  for (auto range : {std::pair(frames.begin(), half), std::pair(half, frames.end())}) {
    // Starting below zero lets the opening frame of 0 pass the comparison.
    double last = -1;
    for (auto it = range.first; it != range.second; ++it) {
      EXPECT_GE(percentOf(*it), last) << *it;
      last = percentOf(*it);
    }
  }
  EXPECT_TRUE(t->ready(dir()));
}

TEST_F(ToolchainTest, AnInstalledToolchainOfTheSameVersionIsNotFetchedAgain) {
  auto t = makeToolchain();
  ASSERT_TRUE(install(*t));
  // Frames and requests of the first installation are dropped, so the checks below see only what
  // the second one did. It reports 100 straight away, without a 0 before it.
  sink_.clear();
  clearRequests();
  LogLines log;
  ASSERT_TRUE(install(*t));
  EXPECT_EQ(sink_.frames(kProgress), std::vector<std::string>{R"({"percent":100})"});
  EXPECT_TRUE(archiveRequests().empty());
  EXPECT_TRUE(log.contains("组件已就绪，跳过下载"));
}

TEST_F(ToolchainTest, AnUpgradeKeepsTheOldToolchainUsableUntilTheSwap) {
  auto t = makeToolchain();
  ASSERT_TRUE(install(*t));
  // From here on the cloud hands out version 6.0, which is why updateNeeded reports both an
  // installed toolchain and an update.
  cloud().post("/__admin/runtime", {{"version", "6.0"}});
  auto check = t->updateNeeded(config(), dir());
  EXPECT_TRUE(check.installed);
  EXPECT_TRUE(check.update);

  // Both sources are slowed to 40000 bytes per second, so the installation is still under way when
  // the old toolchain is asked whether it is ready.
  force("/static/runtime/*", {{"rate_bytes_per_sec", 40000}, {"count", 2}});
  force("/static/runtime-mirror/*", {{"rate_bytes_per_sec", 40000}, {"count", 2}});
  auto running = std::async(std::launch::async, [&] { return install(*t); });
  // While the new files download, the old toolchain still answers.
  auto deadline = std::chrono::steady_clock::now() + budget(10s);
  // The archive appearing in the staging folder shows that the download has begun. The deadline
  // keeps an installation that fails early from hanging the loop.
  while (!fs::exists(runtimeArchive(staging(), "ffmpeg")) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(t->ready(dir()));
  ASSERT_TRUE(running.get());
  expectInstalled(dir(), "6.0");
  check = t->updateNeeded(config(), dir());
  EXPECT_TRUE(check.installed);
  EXPECT_FALSE(check.update);
}

TEST_F(ToolchainTest, AVersionWhoseToolFailsItsSelfTestLeavesTheOldOneInPlace) {
  auto t = makeToolchain();
  ASSERT_TRUE(install(*t));
  const std::string oldVersion = versionOf(config());
  // The new ffprobe is a script that exits with 3, so it downloads and unpacks well and fails only
  // when it is run.
  cloud().post("/__admin/runtime",
               {{"version", "6.0"}, {"replace", {{"ffprobe", "#!/bin/sh\nexit 3\n"}}}});
  core::ToolchainOptions quick;
  // Limits the self-test to two tries, since the script fails in the same way each time.
  quick.stagedSelfTest.attempts = 2;
  auto t2 = makeToolchain(quick);
  auto st = install(*t2);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "ffprobe 自检失败: exit status 3");
  expectInstalled(dir(), oldVersion);
  EXPECT_TRUE(t2->ready(dir()));
  // Both staged tools stay marked as installed, so a failed self-test does not throw the downloads
  // away.
  EXPECT_TRUE(core::runtimeFileInstalled(staging(), "ffmpeg"));
  EXPECT_TRUE(core::runtimeFileInstalled(staging(), "ffprobe"));
}

// Staged states: what S holds before the install, and what is fetched.
TEST_F(ToolchainTest, StagedFilesAreReusedAndResumed) {
  const std::string version = versionOf(config());
  const std::string ffmpegGz = archiveBytes("ffmpeg");
  // prepare fills the staging folder, faults sets the cloud's rules, and the two lists hold the
  // Range header and the status expected for each archive request in order.
  struct Case {
    const char* name;
    std::function<void(const fs::path& s)> prepare;
    std::function<void()> faults;
    std::vector<std::string> wantRanges;  // one per archive request, "" for none
    std::vector<int> wantStatuses;
  };
  // A tool counts as finished when both its executable and its marker are there, so the helper
  // writes the pair.
  auto finished = [&](const fs::path& s, std::string_view name) {
    fs::copy_file(fs::path("/usr/bin") / name, runtimeExecutable(s, name));
    writeBytes(runtimeMarker(s, name), "1");
  };
  // The same integer division gives the length of the staged half, so the range starts at the
  // first missing byte: 1001 bytes would leave 500 staged and ask for bytes=500-.
  const std::string half = std::to_string(ffmpegGz.size() / 2);
  std::vector<Case> cases{
      {"empty staging", [](const fs::path&) {}, [] {}, {"", ""}, {200, 200}},
      {"ffmpeg finished", [&](const fs::path& s) { finished(s, "ffmpeg"); }, [] {}, {""}, {200}},
      {"both finished",
       [&](const fs::path& s) {
         finished(s, "ffmpeg");
         finished(s, "ffprobe");
       },
       [] {},
       {},
       {}},
      {"half an archive",
       [&](const fs::path& s) {
         writeBytes(runtimeArchive(s, "ffmpeg"), ffmpegGz.substr(0, ffmpegGz.size() / 2));
       },
       [] {},
       {"bytes=" + half + "-", ""},
       {206, 200}},
      {"half an archive, range ignored",
       [&](const fs::path& s) {
         writeBytes(runtimeArchive(s, "ffmpeg"), ffmpegGz.substr(0, ffmpegGz.size() / 2));
       },
       [&] {
         // The server answers with 200 and the whole archive although a range was asked for. The
         // staged half must then be replaced, since appending to it would give a file with the
         // wrong digest.
         force("/static/runtime/*", {{"ignore_range", true}});
       },
       {"bytes=" + half + "-", ""},
       {200, 200}},
      {"a whole archive without its marker",
       [&](const fs::path& s) { writeBytes(runtimeArchive(s, "ffmpeg"), ffmpegGz); },
       [] {},
       {"bytes=" + std::to_string(ffmpegGz.size()) + "-", ""},
       {416, 200}},
      {"an archive with wrong bytes",
       [&](const fs::path& s) { writeBytes(runtimeArchive(s, "ffmpeg"), "wrong start"); },
       [] {},
       {"bytes=11-", "", ""},
       {206, 200, 200}},
      {"a marker without its executable",
       [&](const fs::path& s) {
         // Neither a marker alone nor a marker beside an empty executable counts as finished, so
         // both files are fetched again.
         writeBytes(runtimeMarker(s, "ffmpeg"), "1");
         writeBytes(runtimeExecutable(s, "ffprobe"), "");
         writeBytes(runtimeMarker(s, "ffprobe"), "1");
       },
       [] {},
       {"", ""},
       {200, 200}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_.path());
    fs::create_directories(staging());
    // The recorded version has to match the configuration, otherwise the staged files would be
    // wiped and no case could reuse them.
    writeBytes(staging() / "version.txt", version);
    c.prepare(staging());
    // The rules of the previous case are removed before this case sets its own, and the request
    // log is cleared last so that it holds only the installation's traffic.
    cloud().del("/__admin/force");
    c.faults();
    clearRequests();
    sink_.clear();
    auto t = makeToolchain();
    auto st = install(*t);
    ASSERT_TRUE(st) << st.error().message();
    expectInstalled(dir(), version);
    auto requests = archiveRequests();
    std::vector<std::string> ranges;
    std::vector<int> statuses;
    for (const auto& r : requests) {
      ranges.push_back(r["headers"].value("range", ""));
      statuses.push_back(r["status"].get<int>());
    }
    // Two cases need more than one step. A complete archive asks from its own size, gets 416 and
    // is used as it stands, leaving one request for ffprobe. The text of 11 bytes asks for
    // bytes=11-, gets 206, fails the digest check and is fetched again from the start, which makes
    // three requests.
    EXPECT_EQ(ranges, c.wantRanges);
    EXPECT_EQ(statuses, c.wantStatuses);
    auto frames = sink_.frames(kProgress);
    // Even when both tools were staged and nothing is fetched, the frames run from 0 to 100,
    // unlike the single 100 of a toolchain that is already installed.
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.front(), R"({"percent":0})");
    EXPECT_EQ(frames.back(), R"({"percent":100})");
  }
}

// ffmpeg is staged as finished, so ffprobe alone makes up the scale and its bytes count in full,
// not as the second half from 50 onwards.
TEST_F(ToolchainTest, OnlyFFprobeFetchedRunsItsProgressFromZeroToAHundred) {
  const std::string version = versionOf(config());
  fs::create_directories(staging());
  writeBytes(staging() / "version.txt", version);
  fs::copy_file("/usr/bin/ffmpeg", runtimeExecutable(staging(), "ffmpeg"));
  writeBytes(runtimeMarker(staging(), "ffmpeg"), "1");
  auto t = makeToolchain();
  ASSERT_TRUE(install(*t));
  auto frames = sink_.frames(kProgress);
  std::string ffprobeGz = archiveBytes("ffprobe");
  // At least three frames are needed: the opening 0, one for received data and the closing 100.
  ASSERT_GE(frames.size(), 3u);
  EXPECT_EQ(frames.front(), R"({"percent":0})");
  // The first block of ffprobe's archive: (0 + held/total) / 1 × 100.
  double first = percentOf(frames[1]);
  EXPECT_GT(first, 0);
  EXPECT_LE(first, 100);
  EXPECT_EQ(frames.back(), R"({"percent":100})");
}

TEST_F(ToolchainTest, AnotherStagedVersionIsWipedFirst) {
  fs::create_directories(staging());
  writeBytes(staging() / "version.txt", "0.1");
  // The file is looked for in the installed folder afterwards, because leftovers in staging would
  // move there with the swap.
  writeBytes(staging() / "leftover", "x");
  writeBytes(runtimeArchive(staging(), "ffmpeg"), "old partial");
  auto t = makeToolchain();
  ASSERT_TRUE(install(*t));
  EXPECT_FALSE(fs::exists(dir() / "leftover"));
  // The old partial archive is 11 bytes long, so a request with a range would mean that bytes of
  // another version were being continued.
  for (const auto& r : archiveRequests()) EXPECT_FALSE(r["headers"].contains("range"));
}

TEST_F(ToolchainTest, SourcesAndPasses) {
  // A null wantError means that the installation must succeed. check then judges the archive
  // requests and the log lines of that case, after success and failure alike.
  struct Case {
    const char* name;
    std::function<void()> faults;
    core::RuntimeHttpLimits limits;
    const char* wantError;  // nullptr: installs
    std::function<void(const nlohmann::json& requests, const LogLines& log)> check;
  };
  // Shortened limits let the stall and late-header cases end after a scaled 400 ms.
  core::RuntimeHttpLimits shortStall;
  shortStall.stall = budget(400ms);
  core::RuntimeHttpLimits shortHeaders;
  shortHeaders.headers = budget(400ms);
  // Sixteen characters are just enough to tell the sources apart: /static/runtime/ is the main one
  // and /static/runtime- the start of the mirror's path.
  auto paths = [](const nlohmann::json& rs) {
    std::vector<std::string> out;
    for (const auto& r : rs) out.push_back(r["path"].get<std::string>().substr(0, 16));
    return out;
  };
  std::vector<Case> cases{
      {"404 on the main source: the mirror serves it, main not asked again",
       [&] {
         force("/static/runtime/*", {{"status", 404}, {"count", 10}});
       },
       {},
       nullptr,
       [&](const nlohmann::json& rs, const LogLines&) {
         // Main and mirror alternate once per file: within a file the 404 rules the main source
         // out, but the next file starts with it again.
         EXPECT_EQ(paths(rs), (std::vector<std::string>{"/static/runtime/", "/static/runtime-",
                                                        "/static/runtime/", "/static/runtime-"}));
       }},
      {"404 on both: no second pass",
       [&] {
         // Without the slash before the star the pattern matches the main source and the mirror.
         force("/static/runtime*", {{"status", 404}, {"count", 10}});
       },
       {},
       "组件下载失败: 下载返回状态码 404",
       [&](const nlohmann::json& rs, const LogLines& log) {
         // One request per source and no more: with both ruled out there is no second pass, and
         // the failure of ffmpeg ends the installation before ffprobe is asked for.
         EXPECT_EQ(rs.size(), 2u);
         EXPECT_EQ(log.count("源级死刑"), 2u);
       }},
      {"503 on both: the second pass asks past caches",
       [&] {
         // Four answers cover two passes over two sources, so each attempt for the first file
         // fails.
         force("/static/runtime*", {{"status", 503}, {"count", 4}});
       },
       {},
       "组件下载失败: 下载返回状态码 503",
       [&](const nlohmann::json& rs, const LogLines& log) {
         ASSERT_EQ(rs.size(), 4u);
         // The first pass uses the plain addresses, and the second adds a query parameter r made
         // of digits, so a cached answer to the plain address does not match.
         EXPECT_FALSE(rs[0]["query"].contains("r"));
         EXPECT_FALSE(rs[1]["query"].contains("r"));
         for (int i : {2, 3}) {
           std::string r = rs[i]["query"].value("r", "");
           EXPECT_FALSE(r.empty());
           EXPECT_EQ(r.find_first_not_of("0123456789"), std::string::npos) << r;
         }
         EXPECT_EQ(log.count("可重试"), 4u);
         EXPECT_TRUE(log.contains("耗时 "));
       }},
      {"a corrupt byte from both: four downloads from the start, none kept",
       [&] {
         force("/static/runtime*", {{"corrupt_at", 100}, {"count", 10}});
       },
       {},
       "组件下载失败: 组件校验失败: 哈希不符",
       [&](const nlohmann::json& rs, const LogLines& log) {
         ASSERT_EQ(rs.size(), 4u);
         // Bytes that failed the digest check are dropped before the next attempt. A range here
         // would mean that the corrupt start was kept.
         for (const auto& r : rs) EXPECT_FALSE(r["headers"].contains("range"));
         EXPECT_EQ(log.count("轮校验失败: 哈希不符"), 4u);
       }},
      {"a cut connection: the next attempt resumes",
       [&] {
         force("/static/runtime/*", {{"drop_after_bytes", 5000}});
       },
       {},
       nullptr,
       [&](const nlohmann::json& rs, const LogLines&) {
         ASSERT_GE(rs.size(), 2u);
         // The 5000 bytes received before the cut stay on disk, and the next request continues
         // behind them.
         EXPECT_EQ(rs[1]["headers"].value("range", ""), "bytes=5000-");
         EXPECT_EQ(rs[1]["status"], 206);
       }},
      {"a stalled source is retryable and the mirror finishes",
       [&] {
         force("/static/runtime/*", {{"stall_after_bytes", 3000}});
       },
       shortStall, nullptr,
       [&](const nlohmann::json& rs, const LogLines& log) {
         EXPECT_TRUE(log.contains("可重试"));
         EXPECT_TRUE(log.contains("无数据传输"));
         ASSERT_GE(rs.size(), 2u);
         // What arrived before the stall is kept just as after a cut connection, so the next
         // request starts at byte 3000.
         EXPECT_EQ(rs[1]["headers"].value("range", ""), "bytes=3000-");
       }},
      {"headers later than their limit: retryable",
       [&] {
         // The delay of 3000 ms is well beyond the shortened header limit, so the first attempt
         // times out before any data arrives.
         force("/static/runtime/*", {{"delay_ms", 3000}});
       },
       shortHeaders, nullptr,
       [&](const nlohmann::json&, const LogLines& log) {
         EXPECT_EQ(log.count("（可重试，耗时"), 1u);
       }},
      {"an archive sent with Content-Encoding: gzip is stored as sent",
       [&] {
         // A client that decoded the body because of this header would store unpacked bytes, and
         // the digest would not match. Exactly two requests show that each archive was accepted at
         // the first attempt.
         force("/static/runtime/*", {{"headers", {{"Content-Encoding", "gzip"}}}, {"count", 2}});
       },
       {},
       nullptr,
       [&](const nlohmann::json& rs, const LogLines&) { EXPECT_EQ(rs.size(), 2u); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_.path());
    cloud().del("/__admin/force");
    c.faults();
    clearRequests();
    LogLines log;
    core::ToolchainOptions options;
    options.http = c.limits;
    auto t = makeToolchain(options);
    auto st = install(*t);
    if (c.wantError) {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message(), c.wantError);
      // This can fail only for a digest error: then the archive must be missing or empty. After
      // other errors a partial archive may remain for a later resume.
      EXPECT_FALSE(fs::exists(runtimeArchive(staging(), "ffmpeg")) &&
                   fs::file_size(runtimeArchive(staging(), "ffmpeg")) > 0 &&
                   std::string(c.wantError).find("哈希不符") != std::string::npos);
    } else {
      ASSERT_TRUE(st) << st.error().message();
      expectInstalled(dir(), versionOf(config()));
    }
    c.check(archiveRequests(), log);
  }
}

// Each configuration must be refused before anything is requested or touched. The staged version
// and partial archive are there to show it, since an accepted configuration of another version
// would wipe them.
TEST_F(ToolchainTest, ABadConfigurationChangesNothing) {
  fs::create_directories(staging());
  writeBytes(staging() / "version.txt", "0.1");
  writeBytes(staging() / "ffmpeg.gz", "partial");
  nlohmann::json good = nlohmann::json::parse(config());
  nlohmann::json noFFprobe = good;
  noFFprobe["files"].erase("ffprobe");
  nlohmann::json blankSha = good;
  // A digest made of spaces counts as missing, so no file is fetched that could not be verified.
  blankSha["files"]["ffprobe"]["sha256"] = "  ";
  struct Case {
    std::string config;
    std::string wantPrefix;
  };
  for (const Case& c : std::vector<Case>{
           {"not json", "组件配置异常: json: "},
           {noFFprobe.dump(), "组件配置缺少 ffprobe 的下载信息"},
           {blankSha.dump(), "组件配置缺少 ffprobe 的下载信息"},
       }) {
    SCOPED_TRACE(c.config);
    clearRequests();
    auto t = makeToolchain();
    auto st = t->install(c.config, dir());
    ASSERT_FALSE(st);
    // Only the start is compared, because the first case continues with the JSON parser's own
    // text.
    EXPECT_EQ(st.error().message().rfind(c.wantPrefix, 0), 0u) << st.error().message();
    EXPECT_TRUE(archiveRequests().empty());
    EXPECT_EQ(readBytes(staging() / "version.txt"), "0.1");
    EXPECT_EQ(readBytes(staging() / "ffmpeg.gz"), "partial");
  }
}

TEST_F(ToolchainTest, OneInstallationAtATime) {
  // The slow transfer keeps the first installation busy while the two others are tried.
  force("/static/runtime/*", {{"rate_bytes_per_sec", 60000}});
  auto t = makeToolchain();
  auto other = makeToolchain();  // as another instance of the program would
  auto running = std::async(std::launch::async, [&] { return install(*t); });
  auto deadline = std::chrono::steady_clock::now() + budget(10s);
  while (!fs::exists(runtimeArchive(staging(), "ffmpeg")) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  // The exclusion has to hold for a second call on the same object and for a separate object on
  // the same folder, so it cannot rest on a member of one Toolchain alone.
  for (core::Toolchain* second : {t.get(), other.get()}) {
    auto start = std::chrono::steady_clock::now();
    auto st = install(*second);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "安装进行中");
    // The refusal must come at once; waiting for the running installation to finish would break
    // this limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, tightBudget(1s));
  }
  ASSERT_TRUE(running.get());
  expectInstalled(dir(), versionOf(config()));
}

TEST_F(ToolchainTest, CancellingStopsTheTransferAndKeepsWhatArrived) {
  struct Case {
    const char* name;
    nlohmann::json rule;
  };
  // The two rules hold the transfer in different waits, one for more body data and one for the
  // response headers, and a cancel must interrupt both.
  for (const Case& c : std::vector<Case>{
           {"during the transfer", {{"stall_after_bytes", 4000}}},
           {"while waiting for headers", {{"delay_ms", 20000}}},
       }) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_.path());
    // No request of the previous case may remain, because the wait below ends at the first one it
    // sees.
    cloud().post("/__admin/reset", nlohmann::json::object());
    force("/static/runtime/*", c.rule);
    auto t = makeToolchain();
    auto running = std::async(std::launch::async, [&] { return install(*t); });
    // Wait until the request is at the cloud.
    auto deadline = std::chrono::steady_clock::now() + budget(10s);
    while (cloud().requests("/static/runtime").empty() &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
    // The request is seen before the body has arrived, so this pause gives the 4000 bytes time to
    // reach the disk.
    std::this_thread::sleep_for(200ms);
    auto start = std::chrono::steady_clock::now();
    t->cancelInstall();
    // The wait is bounded so that a cancel without effect shows as a failed check here, long
    // before the 20-second header delay runs out.
    ASSERT_EQ(running.wait_for(tightBudget(1s)), std::future_status::ready);
    auto st = running.get();
    EXPECT_LT(std::chrono::steady_clock::now() - start, tightBudget(1s));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "context canceled");

    if (c.rule.contains("stall_after_bytes")) {
      EXPECT_EQ(fs::file_size(runtimeArchive(staging(), "ffmpeg")), 4000u);
      // The stall rule has to go before the second installation, which then continues at byte 4000
      // where the cancelled one stopped.
      cloud().del("/__admin/force");
      clearRequests();
      ASSERT_TRUE(install(*t));
      auto rs = archiveRequests();
      ASSERT_FALSE(rs.empty());
      EXPECT_EQ(rs[0]["headers"].value("range", ""), "bytes=4000-");
    }
  }
  // Cancelling with nothing running does nothing.
  auto idle = makeToolchain();
  idle->cancelInstall();
}

TEST_F(ToolchainTest, ACancelAfterTheLastDownloadLetsTheInstallationFinish) {
  // A stand-in ffprobe whose self-test takes a second, and passes.
  cloud().post("/__admin/runtime", {{"replace", {{"ffprobe", "#!/bin/sh\nsleep 1\n"}}}});
  auto t = makeToolchain();
  LogLines log;
  auto running = std::async(std::launch::async, [&] { return install(*t); });
  auto deadline = std::chrono::steady_clock::now() + budget(20s);
  // This log line means that the last archive is unpacked and no transfer is left to stop. The
  // one-second script keeps the installation in its self-test while the cancel arrives.
  while (!log.contains("文件 ffprobe 解压完成") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  t->cancelInstall();
  ASSERT_TRUE(running.get());
  EXPECT_TRUE(log.contains("组件安装完成"));
  // The script itself must be what was installed, which shows that the cancelled installation went
  // through to the swap.
  EXPECT_EQ(readBytes(runtimeExecutable(dir(), "ffprobe")), "#!/bin/sh\nsleep 1\n");
}

TEST_F(ToolchainTest, TheDetailEventShowsPhasesSpeedAndFailedAttempts) {
  // The pace of 65536 bytes per second is the known value that the reported speeds are measured
  // against further down.
  force("/static/runtime/*", {{"rate_bytes_per_sec", 65536}});
  auto t = makeToolchain();
  ASSERT_TRUE(install(*t));
  auto frames = sink_.timedFrames("vp:runtime:detail");
  ASSERT_FALSE(frames.empty());
  std::vector<std::string> phases;
  // Consecutive frames of one phase are folded into one entry, so the list shows the order of
  // phases however many frames each had. Download, verify and unpack appear twice, once per file.
  for (const auto& [at, f] : frames)
    if (phases.empty() || phases.back() != f["phase"]) phases.push_back(f["phase"]);
  EXPECT_EQ(phases, (std::vector<std::string>{"download", "verify", "unpack", "download", "verify",
                                              "unpack", "selftest", "swap", "done"}));
  // The paced ffmpeg archive: after its first second, the speed shown
  // follows the pace, and frames come at most four a second.
  std::vector<std::pair<std::chrono::steady_clock::time_point, nlohmann::json>> paced;
  for (const auto& fr : frames)
    if (fr.second["file"] == "ffmpeg" && fr.second["phase"] == "download") paced.push_back(fr);
  ASSERT_GE(paced.size(), 3u);
  auto start = paced.front().first;
  auto span = std::chrono::duration<double>(paced.back().first - start).count();
  // Four frames a second plus two for the ends of the span: over 2.5 seconds at most 12 are
  // allowed.
  EXPECT_LE(static_cast<double>(paced.size()), 4 * span + 2);
  size_t judged = 0;
  for (const auto& [at, f] : paced) {
    // Early frames are skipped because the measured speed has not settled yet, and the complete
    // one because no remaining time is left to estimate.
    if (at - start < std::chrono::seconds(1) || f["bytes"] == f["total"]) continue;
    double speed = f["bytes_per_sec"].get<double>();
    // The allowed range is 30 percent either way, from about 45875 to 85197 bytes per second.
    EXPECT_GE(speed, 0.7 * 65536) << f.dump();
    EXPECT_LE(speed, 1.3 * 65536) << f.dump();
    EXPECT_TRUE(f.contains("eta_seconds")) << f.dump();
    ++judged;
  }
  // Without this check the test would pass even if the loop had skipped each frame.
  EXPECT_GE(judged, 1u);

  // A failing source is named with its pass, label and error; a failed
  // installation carries every attempt.
  fs::remove_all(root_.path());
  // The pacing rule is removed first, so the 404 rule alone decides how both sources answer.
  cloud().del("/__admin/force");
  force("/static/runtime*", {{"status", 404}, {"count", 10}});
  sink_.clear();
  ASSERT_FALSE(install(*t));
  auto after = sink_.timedFrames("vp:runtime:detail");
  ASSERT_FALSE(after.empty());
  const nlohmann::json& last = after.back().second;
  EXPECT_EQ(last["phase"], "failed");
  EXPECT_EQ(last["error"], "组件下载失败: 下载返回状态码 404");
  // A 404 rules a source out, so the failed installation lists one attempt for the main source and
  // one for the mirror, both from the first pass.
  ASSERT_EQ(last["attempts"].size(), 2u);
  std::string first = last["attempts"][0];
  EXPECT_NE(first.find("/ffmpeg.gz 第 1 轮：下载返回状态码 404（源级死刑）"), std::string::npos)
      << first;
}

}  // namespace
}  // namespace velmora::testing
