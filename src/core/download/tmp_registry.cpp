/*
 * Keeps the list of live temporary files as lines of one text file, which is read from disk again
 * for each query. Adding appends a line; removing reads the list, writes the remaining entries to
 * a sibling file and renames that over the original. Functions that touch the list resolve its
 * path first, do nothing when it is empty, and hold one mutex during the file access. The sweep
 * takes that mutex anew for each entry it forgets.
 */
#include "core/download/tmp_registry.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

#include "core/logging/app_dirs.hpp"
#include "core/logging/log.hpp"
#include "core/util/quote_text.hpp"
#include "core/util/text.hpp"
#include "core/util/uuid.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"

namespace velmora::core {

namespace fs = std::filesystem;

namespace {

// Covers this process only. It is not recursive, so code that holds it must use the Locked helpers
// and not the public functions.
std::mutex tmpRegMu;

// Caller holds tmpRegMu.
std::vector<tmpRegEntry> readAllLocked(const std::string& path) {
  std::vector<tmpRegEntry> out;
  std::ifstream in(path, std::ios::binary);
  // A missing file, as before the first registration, reads as an empty list.
  if (!in) return out;
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string content = ss.str();
  size_t start = 0;
  // After a final newline start equals content.size(); that last piece is empty, is skipped, and
  // ends the loop.
  while (start <= content.size()) {
    size_t nl = content.find('\n', start);
    size_t end = nl == std::string::npos ? content.size() : nl;
    std::string_view piece(content.data() + start, end - start);
    if (!piece.empty() && piece != "\r") {
      if (auto e = tmpRegParseLine(piece))
        out.push_back(std::move(*e));
      else
        Logf("[tmpreg] 登记表存在损坏行，已跳过: {}", dlQuoteText(piece));
    }
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

Status writeWhole(const std::string& path, const std::string& content) {
  auto out = platform::File::openPrivate(path, platform::File::Mode::CreateTruncate);
  if (!out) return fail(out.error());
  if (auto st = out->write(content.data(), content.size()); !st) return st;
  // The status of closing counts too, so an error that shows up only then still stops the rename
  // in removeLocked.
  return out->close();
}

// Steps are compared as written: "x/../y" may lead through a link somewhere else.
fs::path comparableFolder(fs::path dir) {
  while (dir.has_relative_path() && dir.filename().empty()) dir = dir.parent_path();
  // By now "/a/b/" has become "/a/b", while "/" is kept because it has no relative part.
  return dir;
}

// Caller holds tmpRegMu.
void removeLocked(const std::string& path, std::string_view id) {
  std::string content;
  // The reader leaves out damaged lines, so a rewrite drops them as well, together with any
  // duplicates of id.
  for (const auto& e : readAllLocked(path)) {
    if (e.id == id) continue;
    content += e.id;
    content += e.dir;
    content += '\n';
  }
  // The new list is completed under another name in the same folder, so a failed write leaves the
  // current list untouched.
  const std::string tmp = path + ".tmp";
  if (auto st = writeWhole(tmp, content); !st) {
    Logf("[tmpreg] 重写登记表失败: {}", st.error());
    return;
  }
  std::error_code ec;
  fs::rename(tmp, path, ec);
  if (ec) Logf("[tmpreg] 替换登记表失败: {}", ec.message());
}

}  // namespace

std::string tmpRegPath() {
  if (const char* env = std::getenv("VELMORA_TMPREG_FILE")) {
    std::string_view v = trimSpace(env);
    if (!v.empty()) return std::string(v);
  }
  auto cache = appCacheDir();
  if (!cache) return {};
  return (*cache / "tmp_registry.txt").string();
}

std::optional<tmpRegEntry> tmpRegParseLine(std::string_view line) {
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // 36 identifier characters plus at least one of folder make 37; an identifier without a folder
  // counts as damaged.
  if (line.size() < 37 || !isCanonicalUUID(line.substr(0, 36))) return std::nullopt;
  return tmpRegEntry{std::string(line.substr(0, 36)), std::string(line.substr(36))};
}

std::vector<tmpRegEntry> tmpRegReadAll() {
  const std::string path = tmpRegPath();
  if (path.empty()) return {};
  std::lock_guard lk(tmpRegMu);
  return readAllLocked(path);
}

void tmpRegAdd(std::string_view id, std::string_view dir) {
  const std::string path = tmpRegPath();
  if (path.empty()) return;
  std::lock_guard lk(tmpRegMu);
  fs::path parent = fs::path(path).parent_path();
  if (!parent.empty()) {
    if (auto st = platform::createPrivateFolders(parent); !st) {
      Logf("[tmpreg] 创建登记表目录失败: {}", st.error());
      return;
    }
  }
  std::string line;
  line.reserve(id.size() + dir.size() + 1);
  line.append(id).append(dir).push_back('\n');
  // One append-mode write per line, so concurrent processes never interleave.
  auto f = platform::File::openPrivate(path, platform::File::Mode::Append);
  if (!f) {
    Logf("[tmpreg] 打开登记表失败: {}", f.error());
    return;
  }
  if (auto st = f->write(line.data(), line.size()); !st)
    Logf("[tmpreg] 写入登记表失败: {}", st.error());
}

void tmpRegRemove(std::string_view id) {
  const std::string path = tmpRegPath();
  if (path.empty()) return;
  std::lock_guard lk(tmpRegMu);
  removeLocked(path, id);
}

bool tmpRegHas(std::string_view id) {
  const std::string path = tmpRegPath();
  if (path.empty()) return false;
  std::lock_guard lk(tmpRegMu);
  for (const auto& e : readAllLocked(path))
    if (e.id == id) return true;
  return false;
}

bool tmpRegHasIn(std::string_view id, const fs::path& dir) {
  const std::string path = tmpRegPath();
  if (path.empty()) return false;
  // Paths compare element by element, so "/a//b" equals "/a/b" without further work.
  const fs::path wanted = comparableFolder(dir);
  std::lock_guard lk(tmpRegMu);
  for (const auto& e : readAllLocked(path))
    if (e.id == id && comparableFolder(e.dir) == wanted) return true;
  return false;
}

void SweepTmpReg() {
  if (tmpRegPath().empty()) return;
  SweepTmpRegEntries(tmpRegReadAll());
}

void SweepTmpRegEntries(const std::vector<tmpRegEntry>& entries) {
  for (const auto& e : entries) {
    auto st = platform::removeFile(fs::path(e.dir) / e.id);
    if (!st && !platform::isNotFound(st.error()))
      Logf("[tmpreg] 清理临时文件失败（记录照常删除）: {}", st.error());
    // Forgetting comes after deleting: a crash in between leaves the entry for the next sweep,
    // which accepts that the file is already gone.
    tmpRegRemove(e.id);
  }
}

}  // namespace velmora::core
