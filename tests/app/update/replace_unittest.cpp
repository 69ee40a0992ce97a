#include "app/update/replace.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "core/logging/log.hpp"
#include "support/temp_dir.hpp"

namespace velmora::app::update {
namespace {

namespace fs = std::filesystem;

enum class Step { None, Mode, Write, RemoveOld, Link, Rename, SecondRename, SyncFolder };

// The real file system, with one chosen step failing, or hard links refused.
class StagedFiles : public FileLayer {
 public:
  Step failing = Step::None;
  bool noHardLinks = false;
  int renames = 0;

  core::Result<unsigned> modeBits(const fs::path& p) override {
    if (failing == Step::Mode) return core::fail(injected("stat"));
    return real().modeBits(p);
  }
  core::Status writeSynced(const fs::path& p, std::string_view data, unsigned mode) override {
    if (failing == Step::Write) {
      // A disk that fills up midway leaves part of the file behind.
      (void)real().writeSynced(p, data.substr(0, data.size() / 2), mode);
      return core::fail(injected("write"));
    }
    return real().writeSynced(p, data, mode);
  }
  core::Status remove(const fs::path& p) override {
    if (failing == Step::RemoveOld && p.filename().string().ends_with(".old"))
      return core::fail(injected("unlink"));
    return real().remove(p);
  }
  core::Status link(const fs::path& existing, const fs::path& l) override {
    if (noHardLinks) return core::fail(core::Error::fromErrno(EPERM, "link: not permitted"));
    if (failing == Step::Link) return core::fail(injected("link"));
    return real().link(existing, l);
  }
  core::Status rename(const fs::path& from, const fs::path& to) override {
    ++renames;
    // The rename that puts the new build under the name: the first, or with the two-rename
    // form the second.
    const bool intoName = from.filename().string().ends_with(".new");
    if (intoName && (failing == Step::Rename || failing == Step::SecondRename))
      return core::fail(injected("rename"));
    return real().rename(from, to);
  }
  core::Status syncFolder(const fs::path& folder) override {
    if (failing == Step::SyncFolder) return core::fail(injected("fsync"));
    return real().syncFolder(folder);
  }
  bool linkUnsupported(const core::Error& err) override { return real().linkUnsupported(err); }

 private:
  static FileLayer& real() { return systemFileLayer(); }
  static core::Error injected(const char* what) {
    return core::Error::make(std::string(what) + ": injected failure");
  }
};

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Folder {
  testing::TempDir dir;
  fs::path exe = dir / "velmora";
  const std::string oldBuild = std::string(4096, 'o') + "old build";
  Folder() {
    dir.write("velmora", oldBuild);
    fs::permissions(exe, fs::perms(0750));
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir.path())) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST(ReplaceExecutable, NewBuildUnderTheNameOldOneBesideWithTheModeBits) {
  for (bool noHardLinks : {false, true}) {
    Folder f;
    StagedFiles files;
    files.noHardLinks = noHardLinks;
    ASSERT_TRUE(replaceExecutable(files, f.exe, "new build")) << noHardLinks;
    EXPECT_EQ(readAll(f.exe), "new build");
    EXPECT_EQ(readAll(oldFileOf(f.exe)), f.oldBuild);
    EXPECT_EQ(fs::status(f.exe).permissions(), fs::perms(0750));
    EXPECT_EQ(f.names(), (std::vector<std::string>{".velmora.old", "velmora"}));

    ASSERT_TRUE(restoreExecutable(files, f.exe));
    EXPECT_EQ(readAll(f.exe), f.oldBuild);
    EXPECT_EQ(f.names(), (std::vector<std::string>{"velmora"}));
  }
}

TEST(ReplaceExecutable, EachFailingStepLeavesTheOldFileAsItWas) {
  struct Case {
    const char* name;
    Step step;
    bool noHardLinks;
  };
  const Case cases[] = {
      {"mode bits", Step::Mode, false},
      {"writing .new", Step::Write, false},
      {"removing a leftover .old", Step::RemoveOld, false},
      {"hard link", Step::Link, false},
      {"rename into the name", Step::Rename, false},
      {"folder sync", Step::SyncFolder, false},
      {"second rename without hard links", Step::SecondRename, true},
      {"folder sync without hard links", Step::SyncFolder, true},
  };
  for (const auto& c : cases) {
    Folder f;
    // A leftover of an earlier attempt, so that its removal is a real step.
    f.dir.write(".velmora.old", "stale");
    StagedFiles files;
    files.failing = c.step;
    files.noHardLinks = c.noHardLinks;
    auto st = replaceExecutable(files, f.exe, std::string(8192, 'n'));
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(readAll(f.exe), f.oldBuild) << c.name;
    EXPECT_EQ(fs::status(f.exe).permissions(), fs::perms(0750)) << c.name;
    EXPECT_FALSE(fs::exists(newFileOf(f.exe))) << c.name;
    if (c.step != Step::RemoveOld && c.step != Step::Mode && c.step != Step::Write)
      EXPECT_FALSE(fs::exists(oldFileOf(f.exe))) << c.name;
  }
}

TEST(UpdateLeftovers, RemovedAtStartUnlessAPreviousVersionWaits) {
  for (bool startedByUpdate : {false, true}) {
    Folder f;
    f.dir.write(".velmora.new", "half");
    f.dir.write(".velmora.old", "previous");
    f.dir.write(".other.old", "not ours");
    std::vector<std::string> lines;
    {
      core::LogObserver watch([&](std::string_view l) { lines.emplace_back(l); });
      cleanupUpdateLeftovers(systemFileLayer(), f.exe, startedByUpdate);
    }
    std::vector<std::string> cleaned;
    for (const auto& l : lines)
      if (l.find("清理更新残留：") != std::string::npos) cleaned.push_back(l);
    if (startedByUpdate) {
      EXPECT_EQ(f.names(), (std::vector<std::string>{".other.old", ".velmora.new", ".velmora.old",
                                                     "velmora"}));
      EXPECT_TRUE(cleaned.empty());
    } else {
      EXPECT_EQ(f.names(), (std::vector<std::string>{".other.old", "velmora"}));
      ASSERT_EQ(cleaned.size(), 2u);
      EXPECT_NE(cleaned[0].find((f.dir / ".velmora.new").string()), std::string::npos);
      EXPECT_NE(cleaned[1].find((f.dir / ".velmora.old").string()), std::string::npos);
    }
    EXPECT_EQ(readAll(f.exe), f.oldBuild);
  }
}

}  // namespace
}  // namespace velmora::app::update
