#include "core/logging/open_location.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "core/logging/app_dirs.hpp"
#include "support/time_scale.hpp"

namespace velmora::core {
namespace {

namespace fs = std::filesystem;

// Sets an environment variable while it lives and puts back what was there.
class EnvOverride {
 public:
  EnvOverride(std::string name, const std::string& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    setenv(name_.c_str(), value.c_str(), 1);
  }
  ~EnvOverride() {
    if (old_) {
      setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

std::string readAll(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(OpenFileLocation, RefusesEmptyAndMissingPaths) {
  auto empty = OpenFileLocation("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "文件路径为空");

  auto missing = OpenFileLocation("/nonexistent/velmora/file.mp4");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message().rfind("文件不存在或不可访问: ", 0), 0u)
      << missing.error().message();
  EXPECT_NE(missing.error().message().find("No such file or directory"), std::string::npos);
  EXPECT_TRUE(missing.error().findErrno().has_value());
}

TEST(OpenFileLocation, RefusesRelativePathsWithoutStartingAnything) {
  char tmpl[] = "/tmp/velmora-open-XXXXXX";
  const fs::path root = mkdtemp(tmpl);
  const fs::path started = root / "started";
  // The file manager's stand-in notes each start. With the session bus pointed nowhere the
  // file-manager interface cannot answer, so every start has to go through it.
  fs::create_directories(root / "bin");
  std::ofstream(root / "bin" / "xdg-open")
      << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << started.string() << "'\n";
  fs::permissions(root / "bin" / "xdg-open", fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  EnvOverride searchPath("PATH", (root / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"));
  EnvOverride bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root / "no-bus").string());

  fs::create_directories(root / "videos");
  std::ofstream(root / "videos" / "v.mp4") << "x";
  // All of these exist when taken from the working folder.
  for (const std::string& relative :
       {std::string("."), std::string(".."), fs::relative(root / "videos").string(),
        fs::relative(root / "videos" / "v.mp4").string()}) {
    ASSERT_TRUE(fs::exists(relative)) << relative;
    auto st = OpenFileLocation(relative);
    ASSERT_FALSE(st) << relative;
    EXPECT_EQ(st.error().message(), "文件路径不是绝对路径: " + relative);
  }

  // The same file named absolutely does reach the stand-in, so its silence above means something.
  ASSERT_TRUE(OpenFileLocation((root / "videos" / "v.mp4").string()));
  const auto deadline =
      std::chrono::steady_clock::now() + testing::budget(std::chrono::seconds(20));
  while (readAll(started).empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(readAll(started), (root / "videos").string() + "\n");
  fs::remove_all(root);
}

TEST(OpenLogDir, RecreatesADeletedLogFolder) {
  char tmpl[] = "/tmp/velmora-cache-XXXXXX";
  fs::path cache = mkdtemp(tmpl);
  const char* old = std::getenv("XDG_CACHE_HOME");
  std::string saved = old ? old : "";
  setenv("XDG_CACHE_HOME", cache.c_str(), 1);
  auto dir = LogDir();
  ASSERT_TRUE(dir);
  EXPECT_EQ(*dir, cache / "velmora" / "logs");
  EXPECT_EQ(videoRuntimeDir().value(), cache / "velmora" / "runtime" / "ffmpeg");
  ASSERT_FALSE(fs::exists(*dir));
  auto st = OpenLogDir();
  // Whether a file manager can be started depends on the machine; the folder must exist either way.
  EXPECT_TRUE(fs::is_directory(*dir));
  if (!st) {
    EXPECT_EQ(st.error().message().rfind("打开日志目录失败: ", 0), 0u) << st.error().message();
  }
  if (old) {
    setenv("XDG_CACHE_HOME", saved.c_str(), 1);
  } else {
    unsetenv("XDG_CACHE_HOME");
  }
  fs::remove_all(cache);
}

}  // namespace
}  // namespace velmora::core
