#include "core/download/tmp_registry.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

#include "core/logging/log.hpp"
#include "core/util/quote_text.hpp"
#include "core/util/text.hpp"
#include "core/util/uuid.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"

namespace velmora::core {

namespace fs = std::filesystem;

namespace {

std::mutex tmpRegMu;

// Caller holds tmpRegMu.
std::vector<tmpRegEntry> readAllLocked(const std::string& path) {
  std::vector<tmpRegEntry> out;
  std::ifstream in(path, std::ios::binary);
  if (!in) return out;
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string content = ss.str();
  size_t start = 0;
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

// Writes all bytes through POSIX-free standard streams; false on failure.
Status writeWhole(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out)
    return fail(Error::fromErrno(errno, fmt::format("open {}: {}", path, std::strerror(errno))));
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  if (!out) return fail(Error::make(fmt::format("write {}: 写入失败", path)));
  return {};
}

// Caller holds tmpRegMu.
void removeLocked(const std::string& path, std::string_view id) {
  std::string content;
  for (const auto& e : readAllLocked(path)) {
    if (e.id == id) continue;
    content += e.id;
    content += e.dir;
    content += '\n';
  }
  const std::string tmp = path + ".tmp";
  if (auto st = writeWhole(tmp, content); !st) {
    Logf("[tmpreg] 重写登记表失败: {}", st.error());
    return;
  }
  std::error_code ec;
  fs::permissions(tmp, fs::perms(0644), ec);
  fs::rename(tmp, path, ec);
  if (ec) Logf("[tmpreg] 替换登记表失败: {}", ec.message());
}

}  // namespace

std::string tmpRegPath() {
  if (const char* env = std::getenv("VELMORA_TMPREG_FILE")) {
    std::string_view v = trimSpace(env);
    if (!v.empty()) return std::string(v);
  }
  auto cache = platform::userCacheDir();
  if (!cache) return {};
  return (*cache / "velmora" / "tmp_registry.txt").string();
}

std::optional<tmpRegEntry> tmpRegParseLine(std::string_view line) {
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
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
  std::error_code ec;
  fs::path parent = fs::path(path).parent_path();
  if (!parent.empty()) {
    fs::create_directories(parent, ec);
    if (ec) {
      Logf("[tmpreg] 创建登记表目录失败: {}", ec.message());
      return;
    }
  }
  std::string line;
  line.reserve(id.size() + dir.size() + 1);
  line.append(id).append(dir).push_back('\n');
  // One append-mode write per line, so concurrent processes never interleave.
  FILE* f = std::fopen(path.c_str(), "ab");
  if (!f) {
    Logf("[tmpreg] 打开登记表失败: {}", std::strerror(errno));
    return;
  }
  std::setvbuf(f, nullptr, _IOFBF, line.size() + 16);
  if (std::fwrite(line.data(), 1, line.size(), f) != line.size() || std::fflush(f) != 0)
    Logf("[tmpreg] 写入登记表失败: {}", std::strerror(errno));
  std::fclose(f);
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

void SweepTmpReg() {
  if (tmpRegPath().empty()) return;
  SweepTmpRegEntries(tmpRegReadAll());
}

void SweepTmpRegEntries(const std::vector<tmpRegEntry>& entries) {
  for (const auto& e : entries) {
    auto st = platform::removeFile(fs::path(e.dir) / e.id);
    if (!st && !platform::isNotFound(st.error()))
      Logf("[tmpreg] 清理临时文件失败（记录照常删除）: {}", st.error());
    tmpRegRemove(e.id);
  }
}

}  // namespace velmora::core
