#pragma once
// Final file names: cleaning a requested name and finding a free one.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/errors/error.hpp"

namespace velmora::core {

// Removes control characters and " * / : < > ? \ |, then trailing dots and
// blanks; puts "_" before reserved device names (CON, COM1, ...). Fails with
// UNKNOWN|文件名清洗后无效: "<name>" when nothing usable is left.
Result<std::string> dlSanitizeFilename(std::string_view name);

struct NameParts {
  std::string base;
  std::string ext;  // from the last dot after the last separator, dot included
};
NameParts dlSplitExtension(std::string_view name);

// Candidate i for name: the name itself for 0, "base (i)ext" after that.
std::string dlFreeNameCandidate(std::string_view name, int i);

inline constexpr int kDlMaxNameSuffix = 999;

// The first candidate that does not exist in dir.
Result<std::string> predictFreeName(const std::filesystem::path& dir, std::string_view name);

}  // namespace velmora::core
