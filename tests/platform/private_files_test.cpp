// Folders and files that hold the user's secrets: what a new one gets, and
// what happens to one an earlier version left open to others.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <optional>

#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "support/file_modes.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace velmora::platform {
namespace {

namespace fs = std::filesystem;
using velmora::testing::fileText;
using velmora::testing::modeOf;
using velmora::testing::ScopedEnv;
using velmora::testing::TempDir;
using velmora::testing::UsualUmask;

// Checks the permission bits that the folder and file helpers leave on disk, and how the per-user
// folders are resolved from the environment. The filesystem tests work in a temporary folder: they
// set a known starting mode, call the helper and read the mode back. New entries must be the
// owner's alone; existing folders change only through restrictFolderToOwner, while openPrivate
// narrows an existing file as it opens it.
TEST(PrivateFolders, NewFoldersAreTheOwnersAloneAndExistingOnesAreLeftAlone) {
  UsualUmask umask;
  TempDir d;
  fs::create_directory(d / "shared");
  fs::permissions(d / "shared", fs::perms(0755));
  const fs::path leaf = d.path() / "shared" / "a" / "b" / "c";
  ASSERT_TRUE(createPrivateFolders(leaf));
  EXPECT_EQ(modeOf(d / "shared"), 0755u);
  // The two folders in between count as much as the leaf: each level created gets 0700.
  for (const fs::path& p : {d / "shared/a", d / "shared/a/b", fs::path(leaf)})
    EXPECT_EQ(modeOf(p), 0700u) << p;
  // Again, and with a trailing separator: nothing to do, no failure.
  ASSERT_TRUE(createPrivateFolders(leaf));
  ASSERT_TRUE(createPrivateFolders(leaf.string() + "/"));
  EXPECT_EQ(modeOf(leaf), 0700u);
  // An existing folder keeps the mode it had.
  fs::permissions(leaf, fs::perms(0750));
  ASSERT_TRUE(createPrivateFolders(leaf));
  EXPECT_EQ(modeOf(leaf), 0750u);
}

TEST(PrivateFolders, AFileInTheWayIsAnError) {
  TempDir d;
  std::ofstream(d / "file") << "x";
  // The first path is the file itself, the second needs it as a parent; both must fail, and the
  // file must keep its content.
  for (const fs::path& p : {d / "file", d / "file" / "below"}) {
    auto st = createPrivateFolders(p);
    ASSERT_FALSE(st) << p;
    EXPECT_NE(st.error().message().find(d.path().string()), std::string::npos)
        << st.error().message();
  }
  EXPECT_EQ(fileText(d / "file"), "x");
}

TEST(PrivateFolders, RestrictingTakesGroupAndOtherAccessOnly) {
  struct Case {
    unsigned before;
    unsigned after;
  };
  // Only the bits in 077 are cleared: 02775 becomes 02700, keeping setgid, and 0500 stays 0500, so
  // owner write is not added.
  const Case cases[] = {{0755, 0700}, {0777, 0700},   {0770, 0700},  {0700, 0700},
                        {0500, 0500}, {02775, 02700}, {01777, 01700}};
  for (const auto& c : cases) {
    TempDir d;
    fs::create_directory(d / "f");
    ASSERT_EQ(::chmod((d / "f").c_str(), c.before), 0);
    ASSERT_TRUE(restrictFolderToOwner(d / "f")) << std::oct << c.before;
    EXPECT_EQ(modeOf(d / "f"), c.after) << std::oct << c.before;
  }
  TempDir d;
  std::ofstream(d / "file") << "x";
  EXPECT_FALSE(restrictFolderToOwner(d / "file"));
  EXPECT_FALSE(restrictFolderToOwner(d / "missing"));
}

TEST(PrivateFiles, NewFilesAre0600AndOldOnesAreClosedWithTheirContent) {
  UsualUmask umask;
  TempDir d;
  struct Case {
    File::Mode mode;
    const char* label;
    std::string afterWrite;
  };
  // "+new" is four bytes, so written from the start it covers the three bytes of "old" whether or
  // not the file is truncated first; only Append keeps both.
  const Case cases[] = {
      {File::Mode::Append, "append", "old+new"},
      {File::Mode::CreateTruncate, "truncate", "+new"},
      {File::Mode::OpenExisting, "existing", "+new"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path fresh = d / (std::string(c.label) + "-fresh");
    // OpenExisting does not create, so it has no fresh file to check; the missing path at the end
    // covers it.
    if (c.mode != File::Mode::OpenExisting) {
      auto f = File::openPrivate(fresh, c.mode);
      ASSERT_TRUE(f) << f.error().message();
      EXPECT_EQ(modeOf(fresh), 0600u);
    }
    const fs::path old = d / (std::string(c.label) + "-old");
    std::ofstream(old) << "old";
    fs::permissions(old, fs::perms(0644));
    auto f = File::openPrivate(old, c.mode);
    ASSERT_TRUE(f) << f.error().message();
    // Read before anything is written: opening alone must have closed the file to others.
    EXPECT_EQ(modeOf(old), 0600u);
    ASSERT_TRUE(f->write("+new", 4));
    ASSERT_TRUE(f->close());
    EXPECT_EQ(fileText(old), c.afterWrite);
  }
  EXPECT_FALSE(File::openPrivate(d / "missing", File::Mode::OpenExisting));
}

TEST(UserFolders, FromTheirVariablesOrBelowHome) {
  struct Case {
    const char* variable;
    core::Result<fs::path> (*lookup)();
    const char* belowHome;
  };
  const Case cases[] = {{"XDG_CACHE_HOME", &userCacheDir, ".cache"},
                        {"XDG_DATA_HOME", &userDataDir, ".local/share"},
                        {"XDG_CONFIG_HOME", &userConfigDir, ".config"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variable);
    ScopedEnv home("HOME", "/home/u");
    {
      ScopedEnv v(c.variable, "/x/y");
      // An error turns into the path "failed", which equals no expected folder.
      EXPECT_EQ(c.lookup().value_or("failed"), fs::path("/x/y"));
    }
    // An unset variable and an empty one both fall back to the folder below HOME.
    for (std::optional<std::string> unset :
         {std::optional<std::string>{}, std::optional{std::string()}}) {
      ScopedEnv v(c.variable, unset);
      EXPECT_EQ(c.lookup().value_or("failed"), fs::path("/home/u") / c.belowHome);
    }
    {
      // A relative value is an error even though HOME is set; there is no fallback.
      ScopedEnv v(c.variable, "relative/dir");
      auto r = c.lookup();
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), std::string("path in $") + c.variable + " is relative");
    }
    {
      ScopedEnv v(c.variable, std::nullopt);
      ScopedEnv noHome("HOME", std::nullopt);
      EXPECT_FALSE(c.lookup());
    }
  }
}

}  // namespace
}  // namespace velmora::platform
