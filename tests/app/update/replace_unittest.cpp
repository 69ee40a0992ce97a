#include "app/update/replace.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <sstream>

#include "core/logging/log.hpp"
#include "platform/files.hpp"
#include "support/temp_dir.hpp"

namespace velmora::app::update {
namespace {

namespace fs = std::filesystem;

enum class Step { None, Mode, Write, RemoveOld, Link, SetAside, Rename, SecondRename, SyncFolder };

// The real file system, with one chosen step failing, or hard links refused,
// or something else done just before a chosen step (once).
class StagedFiles : public FileLayer {
 public:
  Step failing = Step::None;
  bool noHardLinks = false;
  int renames = 0;
  Step interfereAt = Step::None;
  std::function<void()> interfere;

  core::Result<unsigned> modeBits(const fs::path& p) override {
    if (failing == Step::Mode) return core::fail(injected("stat"));
    return real().modeBits(p);
  }
  core::Result<platform::FileIdentity> createSynced(const fs::path& p, std::string_view data,
                                                    unsigned mode) override {
    before(Step::Write);
    if (failing == Step::Write) {
      // A disk that fills up midway leaves part of the file behind.
      (void)real().createSynced(p, data.substr(0, data.size() / 2), mode);
      return core::fail(injected("write"));
    }
    return real().createSynced(p, data, mode);
  }
  core::Result<platform::FileIdentity> identity(const fs::path& p) override {
    return real().identity(p);
  }
  core::Status remove(const fs::path& p) override {
    const bool old = p.filename().string().ends_with(".old");
    if (old) before(Step::RemoveOld);
    if (failing == Step::RemoveOld && old) return core::fail(injected("unlink"));
    return real().remove(p);
  }
  core::Status link(const fs::path& existing, const fs::path& l) override {
    before(Step::Link);
    if (noHardLinks) return core::fail(core::Error::fromErrno(EPERM, "link: not permitted"));
    if (failing == Step::Link) return core::fail(injected("link"));
    return real().link(existing, l);
  }
  core::Status rename(const fs::path& from, const fs::path& to) override {
    if (to.filename().string().ends_with(".old")) before(Step::SetAside);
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
  void before(Step step) {
    if (interfereAt != step) return;
    interfereAt = Step::None;
    interfere();
  }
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

// What a link under the update's file name may point at, outside the program's
// folder; each must end as it began.
enum class Target { File, Folder, MissingName };

struct Outside {
  testing::TempDir dir;
  const fs::path file = dir / "victim", folder = dir / "folder", missing = folder / "absent";
  Outside() {
    dir.write("victim", "keep");
    fs::permissions(file, fs::perms(0640));
    fs::create_directory(folder);
    dir.write("folder/inside", "keep too");
  }
  const fs::path& of(Target t) const {
    return t == Target::File ? file : t == Target::Folder ? folder : missing;
  }
  void expectUnchanged(const std::string& what) const {
    EXPECT_EQ(readAll(file), "keep") << what;
    EXPECT_EQ(fs::status(file).permissions(), fs::perms(0640)) << what;
    std::vector<std::string> inFolder;
    for (const auto& e : fs::directory_iterator(folder)) inFolder.push_back(e.path().filename());
    EXPECT_EQ(inFolder, std::vector<std::string>{"inside"}) << what;
    EXPECT_EQ(readAll(folder / "inside"), "keep too") << what;
    EXPECT_FALSE(fs::exists(fs::symlink_status(missing))) << what;
  }
};

const char* nameOf(Target t) {
  return t == Target::File ? "file" : t == Target::Folder ? "folder" : "missing name";
}

void plantLink(const fs::path& at, const fs::path& target) {
  fs::remove(at);
  fs::create_symlink(target, at);
}

TEST(ReplaceExecutable, ALinkLeftUnderTheNewFilesNameIsRemovedNotWrittenThrough) {
  for (Target t : {Target::File, Target::Folder, Target::MissingName}) {
    for (bool noHardLinks : {false, true}) {
      const std::string what = std::string(nameOf(t)) + (noHardLinks ? ", no hard links" : "");
      Folder f;
      Outside outside;
      plantLink(newFileOf(f.exe), outside.of(t));
      StagedFiles files;
      files.noHardLinks = noHardLinks;
      auto st = replaceExecutable(files, f.exe, "new build");
      ASSERT_TRUE(st) << what << ": " << st.error().message();
      EXPECT_EQ(fs::symlink_status(f.exe).type(), fs::file_type::regular) << what;
      EXPECT_EQ(readAll(f.exe), "new build") << what;
      EXPECT_EQ(fs::status(f.exe).permissions(), fs::perms(0750)) << what;
      EXPECT_EQ(f.names(), (std::vector<std::string>{".velmora.old", "velmora"})) << what;
      outside.expectUnchanged(what);
    }
  }
}

TEST(ReplaceExecutable, AFolderUnderTheNewFilesNameRefusesTheUpdate) {
  Folder f;
  fs::create_directory(newFileOf(f.exe));
  f.dir.write(".velmora.new/theirs", "not ours");
  StagedFiles files;
  ASSERT_FALSE(replaceExecutable(files, f.exe, "new build"));
  EXPECT_EQ(fs::symlink_status(f.exe).type(), fs::file_type::regular);
  EXPECT_EQ(readAll(f.exe), f.oldBuild);
  EXPECT_EQ(readAll(newFileOf(f.exe) / "theirs"), "not ours");
  EXPECT_EQ(f.names(), (std::vector<std::string>{".velmora.new", "velmora"}));
}

// A link swapped in under the new file's name between two steps of the update.
TEST(ReplaceExecutable, ALinkSwappedInMidwayIsNeverPutInPlace) {
  struct Case {
    const char* name;
    Step at;
    bool noHardLinks;
    bool exists;  // refused by the create itself, which finds the name taken
    // Refused while the program's name still held the running build all along.
    bool beforeAnyMove;
  };
  const Case cases[] = {
      {"before the file is created", Step::Write, false, true, true},
      {"after it is written", Step::RemoveOld, false, false, true},
      {"just before the move", Step::Link, false, false, false},
      {"just before the move, no hard links", Step::SetAside, true, false, false},
  };
  for (const auto& c : cases) {
    for (Target t : {Target::File, Target::Folder, Target::MissingName}) {
      const std::string what = std::string(c.name) + ", " + nameOf(t);
      Folder f;
      Outside outside;
      StagedFiles files;
      files.noHardLinks = c.noHardLinks;
      files.interfereAt = c.at;
      files.interfere = [&] { plantLink(newFileOf(f.exe), outside.of(t)); };
      auto st = replaceExecutable(files, f.exe, "new build");
      ASSERT_FALSE(st) << what;
      EXPECT_EQ(files.interfereAt, Step::None) << what << ": the step was never reached";
      EXPECT_EQ(files.renames == 0, c.beforeAnyMove) << what << ": " << files.renames;
      if (c.exists) {
        EXPECT_TRUE(platform::isAlreadyExists(st.error())) << what << ": " << st.error().message();
      } else {
        EXPECT_EQ(st.error().message(),
                  "新版本文件在替换 " + f.exe.string() + " 的过程中被改动，已停止更新")
            << what;
      }
      EXPECT_EQ(fs::symlink_status(f.exe).type(), fs::file_type::regular) << what;
      EXPECT_EQ(readAll(f.exe), f.oldBuild) << what;
      EXPECT_EQ(fs::status(f.exe).permissions(), fs::perms(0750)) << what;
      EXPECT_EQ(f.names(), std::vector<std::string>{"velmora"}) << what;
      outside.expectUnchanged(what);
    }
  }
}

}  // namespace
}  // namespace velmora::app::update
