#include "core/download/naming.hpp"

#include <algorithm>
#include <array>

#include "core/errors/structured.hpp"
#include "core/util/quote_text.hpp"
#include "platform/files.hpp"

namespace velmora::core {

namespace {

constexpr std::string_view kRemovedChars = "\"*/:<>?\\|";

constexpr std::array<std::string_view, 22> kReservedNames{
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};

std::string upperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

}  // namespace

Result<std::string> dlSanitizeFilename(std::string_view name) {
  std::string cleaned;
  cleaned.reserve(name.size());
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 0x20) continue;
    if (kRemovedChars.find(c) != std::string_view::npos) continue;
    cleaned.push_back(c);
  }
  while (!cleaned.empty() && (cleaned.back() == '.' || cleaned.back() == ' ')) cleaned.pop_back();
  if (cleaned.empty() || cleaned == "." || cleaned == "..")
    return fail(dlNewError(DlKind::Unknown, "文件名清洗后无效: {}", dlQuoteText(name)));
  std::string stem = upperAscii(cleaned.substr(0, cleaned.find('.')));
  if (std::find(kReservedNames.begin(), kReservedNames.end(), stem) != kReservedNames.end())
    return "_" + cleaned;
  return cleaned;
}

NameParts dlSplitExtension(std::string_view name) {
  size_t dot = name.rfind('.');
  size_t sep = name.find_last_of("/\\");
  if (dot == std::string_view::npos || (sep != std::string_view::npos && dot < sep))
    return {std::string(name), ""};
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot))};
}

std::string dlFreeNameCandidate(std::string_view name, int i) {
  if (i == 0) return std::string(name);
  NameParts p = dlSplitExtension(name);
  return fmt::format("{} ({}){}", p.base, i, p.ext);
}

Result<std::string> predictFreeName(const std::filesystem::path& dir, std::string_view name) {
  for (int i = 0; i <= kDlMaxNameSuffix; ++i) {
    std::string candidate = dlFreeNameCandidate(name, i);
    auto exists = platform::pathExists(dir / candidate);
    // A name that cannot be examined is treated as taken.
    if (exists && !*exists) return candidate;
  }
  return fail(errorf("重名序号超出上限（999）: {}", name));
}

}  // namespace velmora::core
