// The headless test host as other tests and the browser tests use it: the
// embedded pages, the version from the embedded manifest, the start-page
// secret, and a clean stop on SIGTERM.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>

#include "support/test_host.hpp"

extern char** environ;

namespace {

// The host under test, with its own home folder.
class TestHost : public velmora::testing::TestHost {
 public:
  explicit TestHost(std::vector<std::string> env,
                    const std::function<void(const std::filesystem::path&)>& prepare = {})
      : velmora::testing::TestHost(VELMORA_TESTHOST_PATH, std::move(env), prepare) {}
};

TEST(TestHost, ServesTheEmbeddedPagesAndStopsCleanly) {
  TestHost host({"VELMORA_LOCAL_TOKEN=fixed-token", "VELMORA_TEST_WINDOW_SECRET=s3cret"});
  ASSERT_GT(host.port(), 0) << host.firstLine();

  auto c = host.client();
  auto page = c.Get("/", {{"Cookie", "velmora_window=s3cret"}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find(
                "<script>window.__velmora={token:\"fixed-token\",shell:\"desktop\"}</script>"),
            std::string::npos);
  auto anonymous = c.Get("/home");
  ASSERT_TRUE(anonymous);
  EXPECT_EQ(anonymous->body.find("fixed-token"), std::string::npos);

  // The start page's own script comes from the embedded assets.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(page->body, m, std::regex(R"re(src="(/assets/[^"]+\.js)")re")));
  auto script = c.Get(m[1].str());
  ASSERT_TRUE(script);
  EXPECT_EQ(script->status, 200);
  EXPECT_EQ(script->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_GT(script->body.size(), 100u);

  auto version = c.Post("/local/GetAppVersion", {{"Authorization", "Bearer fixed-token"}}, "",
                        "application/json");
  ASSERT_TRUE(version);
  EXPECT_EQ(version->body, "{\"ok\":true,\"data\":\"2.2.5\"}");

  int status = host.stop();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Logging went to the cache folder it was given.
  EXPECT_TRUE(std::filesystem::exists(host.home() / "cache/velmora/logs/client.log"));
}

TEST(TestHost, LogsToStandardErrorWhenTheLogFolderCannotBeMade) {
  TestHost host({}, [](const std::filesystem::path& home) {
    std::filesystem::create_directories(home / "cache/velmora");
    std::ofstream(home / "cache/velmora/logs") << "a file where the folder belongs";
  });
  ASSERT_GT(host.port(), 0) << host.firstLine();
  EXPECT_EQ(host.stop() >> 8, 0);
  std::ifstream in(host.home() / "stderr.txt");
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_NE(ss.str().find(" 本地服务启动：地址=http://127.0.0.1:" + std::to_string(host.port())),
            std::string::npos)
      << ss.str();
}

}  // namespace
