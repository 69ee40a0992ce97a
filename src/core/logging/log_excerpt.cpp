#include "core/logging/log_excerpt.hpp"

#include <fmt/format.h>

namespace velmora::core {

namespace {

bool isContinuationByte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

std::string logExcerpt(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) return std::string(text);
  // A UTF-8 character is at most four bytes, so three steps back reach its first byte; text that
  // is not UTF-8 is cut where those steps end.
  size_t cut = maxBytes;
  for (int step = 0; step < 3 && cut > 0 && isContinuationByte(text[cut]); ++step) --cut;
  return fmt::format("{}…(共 {} 字节)", text.substr(0, cut), text.size());
}

}  // namespace velmora::core
