#pragma once
// Final file names: cleaning a requested name and finding a free one.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/errors/error.hpp"

namespace velmora::core {

// Removes control characters, the bidirectional embedding, override and
// isolate controls (U+202A-U+202E, U+2066-U+2069: they make "exe.mp4" show as
// "mp4.exe") and " * / : < > ? \ |, then trailing dots and blanks; puts "_"
// before reserved device names (CON, COM1, ...). Fails with
// UNKNOWN|文件名清洗后无效: "<name>" when nothing usable is left.
Result<std::string> dlSanitizeFilename(std::string_view name);

struct NameParts {
  std::string base;
  std::string ext;  // from the last dot after the last separator, dot included
};
NameParts dlSplitExtension(std::string_view name);

// What one name may take on the file systems downloads land on.
inline constexpr size_t kDlMaxNameBytes = 255;

// Candidate i for name: the name itself for 0, "base (i)ext" after that. A
// candidate longer than kDlMaxNameBytes has its base cut at a whole UTF-8
// character and ended with "…", as the pages cut a long title; the
// extension and the number stay.
std::string dlFreeNameCandidate(std::string_view name, int i);

inline constexpr int kDlMaxNameSuffix = 999;

// The first candidate that does not exist in dir. A folder whose path leaves
// no room for the name fails at once with an error dlIsNameTooLong accepts.
Result<std::string> predictFreeName(const std::filesystem::path& dir, std::string_view name);

// The file system cannot hold this name in that folder: no retry helps.
bool dlIsNameTooLong(const Error& err);
// The user's text for such a failure at path, cause kept behind it.
Error dlNameTooLongError(const Error& cause, const std::string& path);

}  // namespace velmora::core
