/*
 * Checks how a long text is shortened for the log. Text within the limit comes back unchanged;
 * longer text is cut at or before the limit, without splitting a UTF-8 character, and gets a note
 * with its full size in bytes.
 */
#include "core/logging/log_excerpt.hpp"

#include <gtest/gtest.h>

namespace velmora::core {
namespace {

std::string repeat(std::string_view piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(LogExcerpt, KeepsShortTextAndCutsLongTextBetweenCharacters) {
  struct Case {
    const char* name;
    std::string text;
    // Limits the kept text alone; the note comes on top. With 4, the first three-byte character
    // fits and the second would end at byte 6, so 3 of the 12 bytes stay.
    size_t maxBytes;
    std::string want;
  };
  // The last case has no character start to find, so the step back ends after three bytes, from 6
  // to 3.
  const Case cases[] = {
      {"empty", "", kLogExcerptBytes, ""},
      {"short", "https://v.douyin.com/abc/", kLogExcerptBytes, "https://v.douyin.com/abc/"},
      {"exactly the limit", repeat("a", 300), kLogExcerptBytes, repeat("a", 300)},
      {"one byte over", repeat("a", 301), kLogExcerptBytes, repeat("a", 300) + "…(共 301 字节)"},
      {"ten megabytes", repeat("a", 10 << 20), kLogExcerptBytes,
       repeat("a", 300) + "…(共 10485760 字节)"},
      // "中" is three bytes: after one ASCII byte, byte 300 is the last of the hundredth
      // character, which is left out whole.
      {"would split a Chinese character", "a" + repeat("中", 200), kLogExcerptBytes,
       "a" + repeat("中", 99) + "…(共 601 字节)"},
      {"ends on a Chinese character", repeat("中", 150), kLogExcerptBytes,
       repeat("中", 100) + "…(共 450 字节)"},
      // Four-byte characters need the longest step back.
      {"would split an emoji", "a" + repeat("😀", 100), kLogExcerptBytes,
       "a" + repeat("😀", 74) + "…(共 401 字节)"},
      {"smaller limit", "视频溯源", 4, "视…(共 12 字节)"},
      {"limit inside the first character", "视频溯源", 2, "…(共 12 字节)"},
      {"not UTF-8", repeat("\x80", 10), 6, repeat("\x80", 3) + "…(共 10 字节)"},
  };
  for (const auto& c : cases) EXPECT_EQ(logExcerpt(c.text, c.maxBytes), c.want) << c.name;
}

}  // namespace
}  // namespace velmora::core
