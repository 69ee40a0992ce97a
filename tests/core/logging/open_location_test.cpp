#include "core/logging/open_location.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "core/logging/app_dirs.hpp"

namespace velmora::core {
namespace {

namespace fs = std::filesystem;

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
