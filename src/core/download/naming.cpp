/*
 * Cleans a requested file name and looks for a free one in a folder. predictFreeName walks the
 * numbered candidates of dlFreeNameCandidate, which shortens them to the byte limit, and tests
 * each against the disk. It does not call dlSanitizeFilename, so it takes the name as given.
 * Lengths are counted in UTF-8 bytes, not characters.
 */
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

constexpr std::string_view kEllipsis = "…";

// The UTF-8 length of a bidirectional control starting at s[i], else 0.
size_t bidiControlAt(std::string_view s, size_t i) {
  // All the controls looked for are three bytes starting with E2, for example E2 80 AE for U+202E;
  // a sequence cut off by the end of the text does not match.
  if (i + 2 >= s.size() || static_cast<unsigned char>(s[i]) != 0xE2) return 0;
  const auto b1 = static_cast<unsigned char>(s[i + 1]);
  const auto b2 = static_cast<unsigned char>(s[i + 2]);
  if (b1 == 0x80 && b2 >= 0xAA && b2 <= 0xAE) return 3;  // U+202A..U+202E
  if (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9) return 3;  // U+2066..U+2069
  return 0;
}

// The longest start of text within maxBytes that ends on a whole character.
std::string_view utf8Prefix(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  // text[n] is the first byte left out. While it is a continuation byte the cut lies inside a
  // character, so n moves back: "aé" (61 C3 A9) with 2 bytes allowed gives "a".
  size_t n = maxBytes;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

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
  for (size_t i = 0; i < name.size();) {
    if (size_t n = bidiControlAt(name, i)) {
      i += n;
      continue;
    }
    const char c = name[i++];
    // Without the unsigned cast, UTF-8 bytes from 0x80 up would be negative where char is signed,
    // and would be dropped as control characters.
    if (static_cast<unsigned char>(c) < 0x20) continue;
    if (kRemovedChars.find(c) != std::string_view::npos) continue;
    cleaned.push_back(c);
  }
  while (!cleaned.empty() && (cleaned.back() == '.' || cleaned.back() == ' ')) cleaned.pop_back();
  if (cleaned.empty() || cleaned == "." || cleaned == "..")
    return fail(dlNewError(DlKind::Unknown, "文件名清洗后无效: {}", dlQuoteText(name)));
  // Only the part before the first dot counts, in any case: "con.tar.gz" becomes "_con.tar.gz".
  // Testing after the cleaning also catches "co?n.txt".
  std::string stem = upperAscii(cleaned.substr(0, cleaned.find('.')));
  if (std::find(kReservedNames.begin(), kReservedNames.end(), stem) != kReservedNames.end())
    return "_" + cleaned;
  return cleaned;
}

NameParts dlSplitExtension(std::string_view name) {
  size_t dot = name.rfind('.');
  size_t sep = name.find_last_of("/\\");
  // A dot before the last separator belongs to a folder, so "a.b/c" has no extension.
  if (dot == std::string_view::npos || (sep != std::string_view::npos && dot < sep))
    return {std::string(name), ""};
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot))};
}

std::string dlFreeNameCandidate(std::string_view name, int i) {
  NameParts p = dlSplitExtension(name);
  const std::string number = i == 0 ? std::string() : fmt::format(" ({})", i);
  if (p.base.size() + number.size() + p.ext.size() <= kDlMaxNameBytes)
    return p.base + number + p.ext;
  // An "extension" that leaves no room for the rest is part of the name.
  if (p.ext.size() + number.size() + kEllipsis.size() >= kDlMaxNameBytes) {
    // Folding the extension into the base also keeps the unsigned subtraction for room from
    // wrapping below zero.
    p.base = std::string(name);
    p.ext.clear();
  }
  // A 300-byte base with ".mp4" and i = 1 leaves 255 - 4 - 4 - 3 = 244 bytes for the base, as the
  // ellipsis takes three.
  const size_t room = kDlMaxNameBytes - number.size() - p.ext.size() - kEllipsis.size();
  return fmt::format("{}{}{}{}", utf8Prefix(p.base, room), kEllipsis, number, p.ext);
}

Result<std::string> predictFreeName(const std::filesystem::path& dir, std::string_view name) {
  for (int i = 0; i <= kDlMaxNameSuffix; ++i) {
    std::string candidate = dlFreeNameCandidate(name, i);
    auto exists = platform::pathExists(dir / candidate);
    // Nothing is reserved here: another process can still take the name before the caller uses it.
    if (exists && !*exists) return candidate;
    // Every other candidate would be refused the same way.
    if (!exists && platform::isNameTooLong(exists.error()))
      return fail(dlNameTooLongError(exists.error(), (dir / candidate).string()));
    // A name that cannot be examined otherwise is treated as taken.
  }
  return fail(errorf("重名序号超出上限（999）: {}", name));
}

bool dlIsNameTooLong(const Error& err) {
  return platform::isNameTooLong(err);
}

Error dlNameTooLongError(const Error& cause, const std::string& path) {
  return wrapf(cause, "文件名或路径过长，超出文件系统允许的长度: {}", path);
}

}  // namespace velmora::core
