#pragma once
// Where results go: free final names, the hidden temporary file a result is
// written into before it takes its name, private scratch files, and copies.
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "core/context/context.hpp"
#include "core/errors/error.hpp"

namespace velmora::core {

// 16 lower-case hex digits from 8 bytes of the system's cryptographic source.
Result<std::string> randomTag();

// The first free name among stem+suffix+ext, "stem+suffix (n)+ext" for
// n = 1…999 in folder; past that an error naming the name.
Result<std::string> uniqueOutputPath(const std::string& folder, const std::string& stem,
                                     const std::string& suffix, const std::string& ext = ".mp4");

// The file name without its extension (from the last ".").
std::string fileStem(const std::string& path);

// ".mov" or ".mkv" (lower-cased) for such a source, else ".mp4": a byte copy
// keeps its container, and a Matroska file named ".mp4" is mislabelled.
std::string copyExtension(const std::string& path);

// A new empty file ".vp-tmp-<random><ext>" in folder, readable like any
// result (0666 less the umask). A full disk gives errDiskFull, any other
// failure "处理失败: <why the folder refused>" (jobFileError).
Result<std::string> createResultTemp(const std::string& folder, const std::string& ext);

// A new private (0600) empty file prefix+<random>+ext in the system's
// temporary folder. Failures as for createResultTemp.
Result<std::string> createPrivateTemp(const std::string& prefix, const std::string& ext);

// Moves a finished temporary file to the first free name of stem+suffix+ext
// in folder, never replacing anything (a name taken meanwhile moves on to the
// next); the final path.
Result<std::string> commitResult(const std::string& tmpPath, const std::string& folder,
                                 const std::string& name);

// Copies source's bytes into target (created 0666 less the umask) inside the
// kernel; a cancelled ctx stops between chunks. On failure target is gone;
// errors pass through asDiskFullError.
Status copyFileContent(const std::string& source, const std::string& target,
                       const Context& ctx = Context::background());

// Deletes a file, ignoring a missing one.
void removeQuietly(const std::string& path);

// A temporary result, deleted on every way out unless it was committed
// (release()).
class TempResult {
 public:
  explicit TempResult(std::string path) : path_(std::move(path)) {}
  ~TempResult() { removeQuietly(path_); }
  TempResult(const TempResult&) = delete;
  TempResult& operator=(const TempResult&) = delete;
  const std::string& path() const { return path_; }
  void release() { path_.clear(); }

 private:
  std::string path_;
};

}  // namespace velmora::core
