// Post identifiers in link texts.
#include "core/media/aweme_id.hpp"

#include <gtest/gtest.h>

namespace velmora::core {
namespace {

// The leftmost /video/ directly followed by an ASCII digit wins, even when a modal_id stands
// before it: "?modal_id=5/video/6" gives 6. The parameter counts only after ? or &, which is why
// xmodal_id gives nothing. Digits stay text, so leading zeros survive.
TEST(ExtractAwemeID, PathFormFirstThenTheQueryParameter) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"https://www.douyin.com/video/7301234567890123456", "7301234567890123456"},
      {"https://www.douyin.com/video/7301234567890123456?previous_page=app", "7301234567890123456"},
      {"看看这个 https://www.douyin.com/video/0012abc 复制打开", "0012"},
      {"https://www.douyin.com/discover?modal_id=123&x=1", "123"},
      {"https://www.douyin.com/discover?a=1&modal_id=123", "123"},
      {"https://www.douyin.com/discover?xmodal_id=123", ""},
      {"https://www.douyin.com/discover?modal_id=abc", ""},
      {"https://www.douyin.com/discover?modal_id=", ""},
      {"https://x.example/a?modal_id=5/video/6", "6"},
      {"https://x.example/video/?modal_id=7", "7"},
      {"/video/x /video/42 /video/43", "42"},
      {"/VIDEO/42", ""},
      {"/video/١٢٣", ""},  // Arabic-Indic digits are not ASCII digits
      {"plain text", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(extractAwemeID(c.text), c.want) << c.text;
}

TEST(ExtractAwemeID, CopesWithVeryLongText) {
  // Long enough to expose a matcher that recurses once per character and runs out of stack.
  std::string longDigits = "/video/" + std::string(2'000'000, '7');
  EXPECT_EQ(extractAwemeID(longDigits).size(), 2'000'000u);
  // Every slash is a possible start of /video/ that fails at once, so the search must get past two
  // million of them before it reaches the parameter.
  std::string noise(2'000'000, '/');
  EXPECT_EQ(extractAwemeID(noise + "?modal_id=9"), "9");
}

}  // namespace
}  // namespace velmora::core
