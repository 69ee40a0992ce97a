// The application's folders and its log are the user's alone: the log carries
// addresses and account details, the data folder the web view's sign-in token.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "core/logging/app_dirs.hpp"
#include "core/logging/rotating_writer.hpp"
#include "support/file_modes.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace velmora::core {
namespace {

namespace fs = std::filesystem;
using velmora::testing::fileText;
using velmora::testing::modeOf;
using velmora::testing::ScopedEnv;
using velmora::testing::TempDir;
using velmora::testing::UsualUmask;

// The three per-user folders of one test, below a home of its own.
struct UserFolders {
  // Must stay the first member: the overrides below build their values from its path. Members are
  // destroyed in reverse order, so the environment is put back before this folder goes.
  TempDir home;
  ScopedEnv h{"HOME", home.path().string()};
  ScopedEnv cache{"XDG_CACHE_HOME", (home.path() / "cache").string()};
  // Left unset on purpose, so the data folder has to be derived from HOME; that is why dataApp
  // lies under .local/share while the other two follow their variables.
  ScopedEnv data{"XDG_DATA_HOME", std::nullopt};
  ScopedEnv config{"XDG_CONFIG_HOME", (home.path() / "config").string()};
  fs::path cacheApp() const { return home.path() / "cache/velmora"; }
  fs::path dataApp() const { return home.path() / ".local/share/velmora"; }
  fs::path configApp() const { return home.path() / "config/velmora"; }
};

TEST(AppFolders, NamesFollowTheUserFolders) {
  UserFolders u;
  // The fallback turns a failed lookup into an ordinary mismatch with a readable value instead of
  // an access to a missing result.
  EXPECT_EQ(appCacheDir().value_or("failed"), u.cacheApp());
  EXPECT_EQ(appDataDir().value_or("failed"), u.dataApp());
  EXPECT_EQ(appConfigDir().value_or("failed"), u.configApp());
  EXPECT_EQ(videoRuntimeDir().value_or("failed"), u.cacheApp() / "runtime/ffmpeg");
  EXPECT_EQ(LogDir().value_or("failed"), u.cacheApp() / "logs");
}

TEST(AppFolders, AreCreatedForTheUserAlone) {
  UsualUmask umask;
  UserFolders u;
  ASSERT_TRUE(createAppFolders());
  for (const auto& p : {u.cacheApp(), u.dataApp(), u.configApp()}) EXPECT_EQ(modeOf(p), 0700u) << p;
  // Parents that did not exist are made the same way.
  for (const auto& p : {u.home.path() / "cache", u.home.path() / ".local/share"})
    EXPECT_EQ(modeOf(p), 0700u) << p;
}

TEST(AppFolders, FoldersAnEarlierVersionLeftOpenAreClosedWithTheirContent) {
  UsualUmask umask;
  UserFolders u;
  for (const auto& p : {u.cacheApp(), u.dataApp(), u.configApp()}) {
    fs::create_directories(p / "inner");
    // Opens up a folder that already exists, so creating it again is not enough: its mode has to
    // be changed, and the file inside must survive that.
    fs::permissions(p, fs::perms(0755));
    std::ofstream(p / "inner" / "kept") << "kept";
  }
  fs::permissions(u.home.path() / "cache", fs::perms(0755));
  ASSERT_TRUE(createAppFolders());
  for (const auto& p : {u.cacheApp(), u.dataApp(), u.configApp()}) {
    EXPECT_EQ(modeOf(p), 0700u) << p;
    EXPECT_EQ(fileText(p / "inner" / "kept"), "kept");
  }
  // The user's own folder above ours is not ours to change.
  EXPECT_EQ(modeOf(u.home.path() / "cache"), 0755u);
}

TEST(AppFolders, OneThatCannotBeMadeDoesNotStopTheOthers) {
  UserFolders u;
  fs::create_directories(u.dataApp().parent_path());
  // A plain file takes the place of the data folder, so creating that one has to fail while the
  // cache and config folders can still be made.
  std::ofstream(u.dataApp()) << "a file where the folder belongs";
  auto st = createAppFolders();
  ASSERT_FALSE(st);
  // The error has to name the folder that failed, since the call covers several.
  EXPECT_NE(st.error().message().find(u.dataApp().string()), std::string::npos)
      << st.error().message();
  EXPECT_EQ(modeOf(u.cacheApp()), 0700u);
  EXPECT_EQ(modeOf(u.configApp()), 0700u);
}

TEST(PrivateLog, TheLogFileAndItsMovedCopiesAre0600) {
  UsualUmask umask;
  TempDir dir;
  RotatingWriter::Options opts;
  opts.file = dir.path() / "logs" / "client.log";
  // The first write fills the file to exactly 10 bytes and stays in it; one more byte would make
  // 11, so the second write starts a new file.
  opts.maxBytes = 10;
  // A fixed clock makes the name of the moved copy predictable. The stamp in that name is this
  // moment in UTC, with milliseconds as .000.
  opts.now = [] { return std::chrono::system_clock::from_time_t(1773065107); };
  RotatingWriter w(opts);
  ASSERT_TRUE(w.write("0123456789"));
  EXPECT_EQ(modeOf(dir.path() / "logs"), 0700u);
  EXPECT_EQ(modeOf(opts.file), 0600u);
  ASSERT_TRUE(w.write("x"));  // moved aside, a fresh file started
  EXPECT_EQ(modeOf(opts.file), 0600u);
  EXPECT_EQ(fileText(opts.file), "x");
  const fs::path copy = dir.path() / "logs" / "client-2026-03-09T14-05-07.000.log";
  EXPECT_EQ(fileText(copy), "0123456789");
  EXPECT_EQ(modeOf(copy), 0600u);
}

TEST(PrivateLog, ALogAnEarlierVersionLeftReadableIsClosedAndAppendedTo) {
  UsualUmask umask;
  TempDir dir;
  const fs::path file = dir.path() / "client.log";
  std::ofstream(file) << "old\n";
  // The mode given when a file is created has no effect on one that is already there, so the
  // writer has to tighten this one itself.
  fs::permissions(file, fs::perms(0644));
  RotatingWriter::Options opts;
  opts.file = file;
  RotatingWriter w(opts);
  ASSERT_TRUE(w.write("new\n"));
  EXPECT_EQ(modeOf(file), 0600u);
  // The old line comes first: an existing log is continued, not emptied.
  EXPECT_EQ(fileText(file), "old\nnew\n");
}

}  // namespace
}  // namespace velmora::core
