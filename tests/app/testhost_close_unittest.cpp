// The test host wires the shell methods like the desktop host: its scripted
// window answers the pickers and ends the process when it closes.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "child_process.hpp"
#include "support/time_scale.hpp"

namespace velmora::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::budget;
using testing::ChildProcess;

const std::string kToken(64, 'd');

// One test host process with a home folder of its own. The constructor writes the script, starts
// the process and waits for the line that names its port; the port stays 0 if the line doesn't
// come, so each test checks it before calling.
struct TestHost {
  fs::path home;
  std::unique_ptr<ChildProcess> proc;
  int port = 0;

  explicit TestHost(const std::string& script) {
    std::string pattern = (fs::temp_directory_path() / "velmora-testhost-XXXXXX").string();
    home = mkdtemp(pattern.data());
    // The stream is a temporary and closes at the end of this statement, so the whole script is on
    // disk before the process starts.
    std::ofstream(home / "shell.json") << script;
    // Home, cache, script and registry all lie inside the temporary folder, so a run leaves the
    // user's own files alone and goes away with that folder.
    proc = std::make_unique<ChildProcess>(
        VELMORA_TESTHOST_PATH, std::vector<std::string>{},
        std::vector<std::string>{"HOME=" + home.string(),
                                 "XDG_CACHE_HOME=" + (home / "cache").string(),
                                 "VELMORA_TEST_PORT_BASE=0", "VELMORA_LOCAL_TOKEN=" + kToken,
                                 "VELMORA_TEST_SHELL=" + (home / "shell.json").string(),
                                 "VELMORA_TMPREG_FILE=" + (home / "tmp_registry.txt").string()});
    auto line = proc->waitForLine("listening http://127.0.0.1:", budget(30s));
    if (line) port = std::stoi(line->substr(line->rfind(':') + 1));
  }
  ~TestHost() {
    // The process object goes before the folder, since the process has its home and cache in
    // there.
    proc.reset();
    std::error_code ec;
    fs::remove_all(home, ec);
  }

  httplib::Result call(const std::string& method, const std::string& body) {
    // A new client for each call, so no connection is kept between calls.
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(budget(30s));
    return c.Post("/local/" + method, {{"Authorization", "Bearer " + kToken}}, body,
                  "application/json");
  }
};

TEST(TestHost, AnswersShellMethodsFromItsScript) {
  TestHost h(R"({"pickFiles":["/v/a.mp4"],"secretService":false})");
  ASSERT_GT(h.port, 0);
  auto files = h.call("ShellPickVideoFiles", "");
  ASSERT_TRUE(files);
  EXPECT_EQ(files->body, R"({"ok":true,"data":["/v/a.mp4"]})");
  auto secret = h.call("ShellSecretStore", R"({"account":"a","password":"b"})");
  ASSERT_TRUE(secret);
  // "secretService":false in the script makes the store answer false, the same reply as from the
  // in-process routes without a service.
  EXPECT_EQ(secret->body, R"({"ok":true,"data":false})");
}

TEST(TestHost, PrintsEachNotificationAndSavesWhereItsScriptSays) {
  std::string pattern = (fs::temp_directory_path() / "velmora-saved-XXXXXX").string();
  fs::path out = mkdtemp(pattern.data());
  nlohmann::json script = {{"saveFile", (out / "失败链接.csv").string()}};
  TestHost h(script.dump());
  ASSERT_GT(h.port, 0);
  auto n = h.call("ShellNotify", R"({"title":"批量下载已停止","body":"积分不足"})");
  ASSERT_TRUE(n);
  EXPECT_EQ(n->body, R"({"ok":true,"data":null})");
  // The test host has no desktop to show the notification on, so it prints it as one line of JSON
  // that a test can wait for.
  EXPECT_EQ(h.proc->waitForLine("notify ", budget(20s)),
            std::optional<std::string>(R"(notify {"title":"批量下载已停止","body":"积分不足"})"));
  // In this raw string \r\n are JSON escapes. The host decodes them, so the file must hold a real
  // CR and LF, which the binary read below compares.
  auto saved = h.call("ShellSaveTextFile", R"({"name":"失败链接.csv","text":"a,b\r\n"})");
  ASSERT_TRUE(saved);
  EXPECT_EQ(
      saved->body,
      nlohmann::ordered_json({{"ok", true}, {"data", (out / "失败链接.csv").string()}}).dump());
  std::ifstream in(out / "失败链接.csv", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "a,b\r\n");
  fs::remove_all(out);
}

TEST(TestHost, ShellWindowCloseEndsTheProcessWithoutAQuestion) {
  // The script would answer "No" to a question. If closing asked one, the process would stay and
  // the waits below would run out.
  TestHost h(R"({"questionAnswer":"No"})");
  ASSERT_GT(h.port, 0);
  (void)h.call("ShellWindowClose", "");  // the page may not receive the reply
  EXPECT_TRUE(h.proc->waitForLine("window closed", budget(20s)).has_value());
  // The line alone is not enough: the process must also end by itself, with exit code 0.
  EXPECT_EQ(h.proc->wait(budget(20s)), std::optional<int>(0));
}

}  // namespace
}  // namespace velmora::app
