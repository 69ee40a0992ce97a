// After start-up the host's folders and log are the user's alone, whether
// they are new or an earlier version left them open to others.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "support/file_modes.hpp"
#include "support/test_host.hpp"

namespace {

namespace fs = std::filesystem;
using velmora::testing::fileText;
using velmora::testing::modeOf;

// What an earlier version left: open folders and a readable log.
void leftOpenByAnEarlierVersion(const fs::path& home) {
  for (const char* dir :
       {"cache/velmora/logs", ".local/share/velmora/webview", ".config/velmora"}) {
    fs::create_directories(home / dir);
    fs::permissions(home / dir, fs::perms(0755));
    // The parent differs by entry: cache/velmora and .local/share/velmora for the first two, but
    // .config for the last, whose velmora folder the line above has already opened.
    fs::permissions((home / dir).parent_path(), fs::perms(0755));
  }
  // The stream is a temporary that closes at the end of this statement, so the file exists before
  // its mode is set. Setting the mode explicitly keeps the umask from deciding it.
  std::ofstream(home / "cache/velmora/logs/client.log") << "earlier line\n";
  fs::permissions(home / "cache/velmora/logs/client.log", fs::perms(0644));
}

TEST(StartUpFolders, StartUpLeavesTheFoldersAndTheLogToTheUserAlone) {
  struct Case {
    const char* label;
    std::function<void(const fs::path&)> prepare;
  };
  // An empty function is also the default for prepare, so the first case starts with nothing laid
  // out beforehand.
  const Case cases[] = {{"new home", {}}, {"earlier version", leftOpenByAnEarlierVersion}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    velmora::testing::TestHost host(VELMORA_TESTHOST_PATH, {}, c.prepare);
    ASSERT_GT(host.port(), 0) << host.firstLine();
    // Stopping first means the host has exited before its modes and log are read.
    const int status = host.stop();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const fs::path& home = host.home();
    for (const char* dir : {"cache/velmora", ".local/share/velmora", ".config/velmora"})
      EXPECT_EQ(modeOf(home / dir), 0700u) << dir;
    const fs::path log = home / "cache/velmora/logs/client.log";
    EXPECT_EQ(modeOf(log), 0600u);
    const std::string lines = fileText(log);
    // The port ties the line to this run, as the earlier version's log holds only "earlier line".
    EXPECT_NE(lines.find(" 本地服务启动：地址=http://127.0.0.1:" + std::to_string(host.port())),
              std::string::npos)
        << lines;
    EXPECT_EQ(lines.find("应用目录设为仅本人可访问失败"), std::string::npos) << lines;
  }
}

TEST(StartUpFolders, AFolderThatCannotBeMadeIsLoggedAndStartUpGoesOn) {
  velmora::testing::TestHost host(VELMORA_TESTHOST_PATH, {}, [](const fs::path& home) {
    fs::create_directories(home / ".config");
    // A regular file at this path makes creating a directory there fail.
    std::ofstream(home / ".config/velmora") << "a file where the folder belongs";
  });
  ASSERT_GT(host.port(), 0) << host.firstLine();
  EXPECT_EQ(host.stop() >> 8, 0);
  const std::string lines = fileText(host.home() / "cache/velmora/logs/client.log");
  // The log lives under cache/velmora, which the blocked .config/velmora does not touch, so the
  // failure can still be recorded there.
  EXPECT_NE(lines.find("应用目录设为仅本人可访问失败: "), std::string::npos) << lines;
  EXPECT_EQ(modeOf(host.home() / "cache/velmora"), 0700u);
}

}  // namespace
