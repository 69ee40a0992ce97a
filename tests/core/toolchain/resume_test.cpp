// An installation killed mid-download resumes in the next run of the
// program: nothing already downloaded is fetched twice.
#include <gtest/gtest.h>

#include <thread>

#include "core/toolchain/runtime_layout.hpp"
#include "support/test_host.hpp"
#include "support/time_scale.hpp"
#include "toolchain_fixture.hpp"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST_F(ToolchainTest, AKilledProgramResumesItsDownloadOnTheNextRun) {
  const std::vector<std::string> env{"VELMORA_LOCAL_TOKEN=tok",
                                     "VELMORA_API_BASE=" + cloud().base()};
  const fs::path home = root_.path() / "home";
  fs::create_directories(home);
  const fs::path staged = home / "cache/velmora/runtime/ffmpeg.tmp";
  const std::string body = nlohmann::json{{"config_json", config()}}.dump();
  auto installVia = [&](const TestHost& host) {
    auto c = host.client();
    c.set_read_timeout(budget(60s));
    return c.Post("/local/InstallVideoRuntime", {{"Authorization", "Bearer tok"}}, body,
                  "application/json");
  };

  // Slows the download so that the kill lands inside the file: at 30000 bytes a second, the 20000
  // waited for below take about two thirds of a second.
  force("/static/runtime/*", {{"rate_bytes_per_sec", 30000}});
  uint64_t held = 0;
  {
    TestHost first(VELMORA_TESTHOST_PATH, env, {}, home);
    ASSERT_GT(first.port(), 0) << first.firstLine();
    // The request blocks while the installation runs, so it gets its own thread; its reply is not
    // looked at.
    std::thread call([&] { installVia(first); });
    auto deadline = std::chrono::steady_clock::now() + budget(20s);
    auto heldNow = [&] {
      // The archive does not exist at first. The error_code overload reports that without
      // throwing, and it counts as 0 bytes.
      std::error_code ec;
      auto n = fs::file_size(core::runtimeArchive(staged, "ffmpeg"), ec);
      return ec ? uintmax_t{0} : n;
    };
    while (heldNow() < 20000 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(20ms);
    // The kill breaks the connection and so frees the blocked request. The join must come before
    // the block ends, since the thread uses first by reference.
    first.killNow();
    call.join();
    // Measured after the kill, when the program can write no more, so this is exactly what the
    // next run finds.
    held = fs::file_size(core::runtimeArchive(staged, "ffmpeg"));
  }
  const uint64_t size = archiveBytes("ffmpeg").size();
  ASSERT_GT(held, 0u);
  // Less than the whole size proves that the kill came mid-file; otherwise there would be nothing
  // to resume.
  ASSERT_LT(held, size);

  cloud().del("/__admin/force");
  // Leaves only the second run's requests, so that requests[0] is the resuming one.
  clearRequests();
  TestHost second(VELMORA_TESTHOST_PATH, env, {}, home);
  auto reply = installVia(second);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, R"({"ok":true,"data":null})");

  auto requests = archiveRequests();
  ASSERT_FALSE(requests.empty());
  // With 20000 bytes held, the range is "bytes=20000-" and the server sends the size less 20000.
  EXPECT_EQ(requests[0]["headers"].value("range", ""), "bytes=" + std::to_string(held) + "-");
  EXPECT_EQ(requests[0]["bytes_sent"].get<uint64_t>(), size - held);
  std::string log = readBytes(home / "cache/velmora/logs/client.log");
  EXPECT_NE(log.find("文件 ffmpeg 检测到续传基数 " + std::to_string(held) + " 字节"),
            std::string::npos);
  second.stop();
  expectInstalled(home / "cache/velmora/runtime/ffmpeg",
                  nlohmann::json::parse(config())["version"]);
}

}  // namespace
}  // namespace velmora::testing
