#include "app/update/replace.hpp"

#include "core/logging/log.hpp"
#include "platform/durable_files.hpp"
#include "platform/files.hpp"

namespace velmora::app::update {

namespace fs = std::filesystem;

namespace {

class SystemFiles final : public FileLayer {
 public:
  core::Result<unsigned> modeBits(const fs::path& p) override { return platform::fileModeBits(p); }
  core::Result<platform::FileIdentity> createSynced(const fs::path& p, std::string_view data,
                                                    unsigned mode) override {
    return platform::createFileSynced(p, data, mode);
  }
  core::Result<platform::FileIdentity> identity(const fs::path& p) override {
    return platform::entryIdentity(p);
  }
  core::Status remove(const fs::path& p) override {
    auto st = platform::removeFile(p);
    if (!st && platform::isNotFound(st.error())) return {};
    return st;
  }
  core::Status link(const fs::path& existing, const fs::path& link) override {
    return platform::hardLink(existing, link);
  }
  core::Status rename(const fs::path& from, const fs::path& to) override {
    return platform::renameReplacing(from, to);
  }
  core::Status syncFolder(const fs::path& folder) override { return platform::syncFolder(folder); }
  bool linkUnsupported(const core::Error& err) override { return platform::isLinkUnsupported(err); }
};

fs::path sibling(const fs::path& exe, std::string_view suffix) {
  return exe.parent_path() / ("." + exe.filename().string() + std::string(suffix));
}

// Both renames: for file systems without hard links. There is a moment with
// no file under the name; a failed second rename moves the old file back.
core::Status replaceByRenames(FileLayer& fs, const fs::path& exe) {
  const fs::path fresh = newFileOf(exe), old = oldFileOf(exe);
  if (auto st = fs.rename(exe, old); !st) {
    (void)fs.remove(fresh);
    return st;
  }
  if (auto st = fs.rename(fresh, exe); !st) {
    (void)fs.rename(old, exe);
    (void)fs.remove(fresh);
    return st;
  }
  return {};
}

// Anyone who may write the folder could swap another entry in under a name
// between two steps; only the file this update wrote may take exe's place.
core::Status holdsWritten(FileLayer& fs, const fs::path& name,
                          const platform::FileIdentity& written, const fs::path& exe) {
  auto now = fs.identity(name);
  if (now && *now == written) return {};
  std::string text = fmt::format("新版本文件在替换 {} 的过程中被改动，已停止更新", exe.string());
  return core::fail(now ? core::Error::make(text) : core::Error::wrap(text, now.error()));
}

}  // namespace

FileLayer& systemFileLayer() {
  static SystemFiles files;
  return files;
}

fs::path newFileOf(const fs::path& exe) {
  return sibling(exe, ".new");
}
fs::path oldFileOf(const fs::path& exe) {
  return sibling(exe, ".old");
}

core::Status replaceExecutable(FileLayer& fs, const fs::path& exe, std::string_view data) {
  const fs::path fresh = newFileOf(exe), old = oldFileOf(exe);
  auto mode = fs.modeBits(exe);
  if (!mode) return core::fail(mode.error());
  // A leftover, or an entry someone placed under the name; a folder there is not ours to empty.
  if (auto st = fs.remove(fresh); !st) return st;
  auto written = fs.createSynced(fresh, data, *mode);
  if (!written) {
    (void)fs.remove(fresh);
    return core::fail(written.error());
  }
  if (auto st = fs.remove(old); !st) {
    (void)fs.remove(fresh);
    return st;
  }
  if (auto st = holdsWritten(fs, fresh, *written, exe); !st) {
    (void)fs.remove(fresh);
    return st;
  }
  if (auto st = fs.link(exe, old); !st) {
    if (!fs.linkUnsupported(st.error())) {
      (void)fs.remove(fresh);
      return st;
    }
    if (auto moved = replaceByRenames(fs, exe); !moved) return moved;
  } else if (auto st2 = fs.rename(fresh, exe); !st2) {
    // The name still holds the running build; ".old" is only a second link to it.
    (void)fs.remove(fresh);
    (void)fs.remove(old);
    return st2;
  }
  // A swap just before the move put something else under the program's name.
  if (auto st = holdsWritten(fs, exe, *written, exe); !st) {
    (void)fs.rename(old, exe);
    return st;
  }
  if (auto st = fs.syncFolder(exe.parent_path()); !st) {
    // Without a durable entry a crash could leave either build; go back to the known one.
    (void)fs.rename(old, exe);
    return st;
  }
  return {};
}

core::Status restoreExecutable(FileLayer& fs, const fs::path& exe) {
  if (auto st = fs.rename(oldFileOf(exe), exe); !st) return st;
  return fs.syncFolder(exe.parent_path());
}

core::Status dropBackup(FileLayer& fs, const fs::path& exe) {
  return fs.remove(oldFileOf(exe));
}

void cleanupUpdateLeftovers(FileLayer& fs, const fs::path& exe, bool startedByUpdate) {
  if (startedByUpdate) return;
  for (const fs::path& p : {newFileOf(exe), oldFileOf(exe)}) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(p, ec))) continue;
    core::Logf("清理更新残留：{}", p.string());
    if (auto st = fs.remove(p); !st) core::Logf("清理更新残留失败：{}", st.error());
  }
}

}  // namespace velmora::app::update
