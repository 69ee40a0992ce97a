// A later commit of a temporary file whose first rename failed. Only files
// named by a registered identifier, in the folder it was registered with,
// qualify, so a caller cannot have arbitrary files renamed.
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>

#include "core/download/commit.hpp"
#include "core/download/engine.hpp"
#include "core/download/naming.hpp"
#include "core/download/temp_file.hpp"
#include "core/download/tmp_registry.hpp"
#include "core/errors/structured.hpp"
#include "core/logging/log.hpp"
#include "core/util/uuid.hpp"
#include "platform/files.hpp"

namespace velmora::core {

namespace fs = std::filesystem;

namespace {

Result<std::string> commitOnly(const std::string& tmpPath, const std::string& filename,
                               const CommitHooks& hooks) {
  if (tmpPath.empty() || filename.empty())
    return fail(dlNewError(DlKind::Unknown, "缺少临时文件路径或文件名"));
  auto cleaned = dlSanitizeFilename(filename);
  if (!cleaned) return fail(cleaned.error());
  const fs::path tmp(tmpPath);
  const std::string id = tmp.filename().string();
  // The folder counts as much as the name: a registered identifier under any
  // other folder is some other file.
  if (!isCanonicalUUID(id) || !tmpRegHasIn(id, tmp.parent_path()))
    return fail(dlNewError(DlKind::Unknown, "临时文件路径无效: {}", tmpPath));
  if (auto exists = platform::pathExists(tmp); !exists || !*exists) {
    Error why = exists ? Error::make(fmt::format("stat {}: {}", tmpPath, std::strerror(ENOENT)))
                       : exists.error();
    return fail(dlNewError(DlKind::Io, "临时文件已不存在，请重新下载: {}", why));
  }
  auto final = commitDownload(tmpPath, tmp.parent_path().string(), *cleaned, hooks);
  if (!final && dlIsNameTooLong(final.error())) {
    // Retrying could never succeed, so the file goes like a failed download's.
    dlDiscardTemp({id, tmp.parent_path().string(), tmpPath});
    return fail(dlNewError(DlKind::Fs, "{}", final.error()));
  }
  if (!final) return fail(dlNewCommitError(tmpPath, final.error()));
  tmpRegRemove(id);
  Logf("[download] 落盘改名重试成功: {}", *final);
  return final;
}

}  // namespace

Result<std::string> DownloadEngine::CommitDownloadOnly(const std::string& tmpPath,
                                                       const std::string& filename) {
  try {
    return commitOnly(tmpPath, filename, timing_.commit);
  } catch (const std::exception& e) {
    return fail(dlNewError(DlKind::Unknown, "落盘改名异常: {}", e.what()));
  } catch (...) {
    return fail(dlNewError(DlKind::Unknown, "落盘改名异常: {}", "unknown fault"));
  }
}

}  // namespace velmora::core
