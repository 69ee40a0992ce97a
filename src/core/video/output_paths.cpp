/*
 * Creates, names, copies and removes the files a video job writes. Both temporary kinds go through
 * createUnique, which claims a name by creating the file exclusively under a random tag, so two
 * jobs in one folder cannot end up sharing one. A result is written into the file from
 * createResultTemp and then moved by commitResult, while TempResult deletes it through
 * removeQuietly if the job leaves early. The two temporary creators turn failures into job errors
 * that name the place at fault.
 */
#include "core/video/output_paths.hpp"

#include <openssl/rand.h>

#include <array>

#include "core/download/commit.hpp"
#include "core/download/naming.hpp"
#include "core/errors/structured.hpp"
#include "core/util/text.hpp"
#include "core/video/file_failures.hpp"
#include "platform/file_copy.hpp"
#include "platform/files.hpp"

namespace velmora::core {

namespace {

namespace fs = std::filesystem;

// A random name clashing is as good as impossible; a few tries cover a
// folder someone filled with such names on purpose.
constexpr int kCreateTries = 8;

Result<std::string> createUnique(const fs::path& dir, const std::string& prefix,
                                 const std::string& ext, unsigned permissions) {
  // No loop condition is needed: every round either returns or has met a name clash with tries
  // left. The eighth clash (i = 7) is returned as an error like any other failure.
  for (int i = 0;; ++i) {
    auto tag = randomTag();
    if (!tag) return fail(tag.error());
    fs::path p = dir / (prefix + *tag + ext);
    auto st = platform::createFileExclusive(p, permissions);
    if (st) return p.string();
    if (!platform::isAlreadyExists(st.error()) || i + 1 >= kCreateTries)
      return fail(asDiskFullError(st.error(), ""));
  }
}

}  // namespace

Result<std::string> randomTag() {
  std::array<unsigned char, 8> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
    return fail(Error::make("生成随机标记失败"));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    // High half first, so the byte 0x3f becomes "3f".
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

Result<std::string> uniqueOutputPath(const std::string& folder, const std::string& stem,
                                     const std::string& suffix, const std::string& ext) {
  auto name = predictFreeName(folder, stem + suffix + ext);
  if (!name) return fail(name.error());
  return (fs::path(folder) / *name).string();
}

// Only the last dot of the last path component counts: "a.b/clip" gives "clip", "x.tar.gz" gives
// "x.tar", and ".mov" gives an empty stem.
std::string fileStem(const std::string& path) {
  std::string name = fs::path(path).filename().string();
  auto dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string copyExtension(const std::string& path) {
  std::string ext = asciiLower(dlSplitExtension(fs::path(path).filename().string()).ext);
  return ext == ".mov" || ext == ".mkv" ? ext : ".mp4";
}

Result<std::string> createResultTemp(const std::string& folder, const std::string& ext) {
  auto made = createUnique(folder, ".vp-tmp-", ext, 0666);
  if (!made)
    return fail(jobFileError(made.error(), JobPlace::OutputFolder, "创建临时结果失败", folder));
  return made;
}

Result<std::string> createPrivateTemp(const std::string& prefix, const std::string& ext) {
  std::error_code ec;
  fs::path dir = fs::temp_directory_path(ec);
  if (ec)
    return fail(jobFileError(Error::fromErrno(ec.value()), JobPlace::ScratchFolder,
                             "系统临时文件夹不可用", "TMPDIR"));
  // 0600 because the system's temporary folder may be shared with other users, unlike the result's
  // own folder.
  auto made = createUnique(dir, prefix, ext, 0600);
  if (!made)
    return fail(
        jobFileError(made.error(), JobPlace::ScratchFolder, "创建临时文件失败", dir.string()));
  return made;
}

Result<std::string> commitResult(const std::string& tmpPath, const std::string& folder,
                                 const std::string& name) {
  return commitDownload(tmpPath, folder, name);
}

Status copyFileContent(const std::string& source, const std::string& target, const Context& ctx) {
  auto st = platform::copyFileContents(source, target, 0666, [&ctx] { return !ctx.done(); });
  if (!st) {
    // A cancellation is returned as it came, before any disk error mapping, so callers can still
    // tell a stop from a failure.
    if (st.error().is(errCancelled())) return st;
    return fail(asDiskFullError(st.error(), ""));
  }
  return {};
}

void removeQuietly(const std::string& path) {
  // A TempResult that was released holds an empty path, so its destructor ends here and the
  // committed file stays.
  if (path.empty()) return;
  (void)platform::removeFile(path);
}

}  // namespace velmora::core
