// The registry names every folder the user saves into, so it is the user's
// alone, however it came to be written.
#include <gtest/gtest.h>

#include "core/download/tmp_registry.hpp"
#include "dl_test_support.hpp"
#include "support/file_modes.hpp"

namespace velmora::core {
namespace {

namespace fs = std::filesystem;
using testing::modeOf;
using testing::ScopedEnv;
using testing::TempDir;
using testing::UsualUmask;

const std::string kA = "1f0c3d2e-8a4b-6c5d-9e7f-0123456789ab";
const std::string kB = "1f0c3d2e-8a4b-6c5d-9e7f-0123456789ac";

TEST(TmpRegistryMode, AddAndRewriteKeepTheFileTheUsersAlone) {
  UsualUmask umask;
  TempDir root;
  const fs::path reg = root.path() / "new" / "deeper" / "tmp_registry.txt";
  ScopedEnv env("VELMORA_TMPREG_FILE", reg.string());
  tmpRegAdd(kA, "/save");
  EXPECT_EQ(modeOf(reg), 0600u);
  EXPECT_EQ(modeOf(root.path() / "new"), 0700u);
  EXPECT_EQ(modeOf(root.path() / "new" / "deeper"), 0700u);
  tmpRegAdd(kB, "/save");
  tmpRegRemove(kA);  // a rewrite through a new file
  EXPECT_EQ(modeOf(reg), 0600u);
  EXPECT_EQ(testing::readFile(reg), kB + "/save\n");
}

TEST(TmpRegistryMode, FilesAnEarlierRunLeftReadableAreClosed) {
  UsualUmask umask;
  TempDir root;
  fs::permissions(root.path(), fs::perms(0755));
  const fs::path reg = root.path() / "tmp_registry.txt";
  ScopedEnv env("VELMORA_TMPREG_FILE", reg.string());
  struct Case {
    const char* label;
    void (*act)();
  };
  const Case cases[] = {
      {"add", [] { tmpRegAdd(kB, "/save"); }},
      {"remove", [] { tmpRegRemove(kB); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    testing::writeFile(reg, kA + "/save\n");
    // A rewrite a crash interrupted, left for the next one to reuse.
    testing::writeFile(reg.string() + ".tmp", "partial");
    fs::permissions(reg, fs::perms(0644));
    fs::permissions(reg.string() + ".tmp", fs::perms(0644));
    c.act();
    EXPECT_EQ(modeOf(reg), 0600u);
    EXPECT_NE(testing::readFile(reg).find(kA + "/save\n"), std::string::npos);
  }
  // A folder that was there before is the user's to set: the registry only lives in it.
  EXPECT_EQ(modeOf(root.path()), 0755u);
}

}  // namespace
}  // namespace velmora::core
