// The post identifier in a pasted share text or a landing address, and the
// total at the end of a Content-Range value. Input: the text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/media/aweme_id.hpp"
#include "core/media/text_patterns.hpp"
#include "support/fuzz/fuzz_target.hpp"

using namespace velmora::core;
using velmora::fuzzing::broken;
using velmora::fuzzing::expect;

namespace {

bool digit(char c) {
  return c >= '0' && c <= '9';
}

// Where the leftmost "<prefix><digit>" starts, or npos.
size_t leftmost(std::string_view text, std::string_view prefix) {
  for (size_t at = text.find(prefix); at != std::string_view::npos; at = text.find(prefix, at + 1))
    if (at + prefix.size() < text.size() && digit(text[at + prefix.size()])) return at;
  return std::string_view::npos;
}

std::string digitsAt(std::string_view text, size_t at) {
  size_t end = at;
  while (end < text.size() && digit(text[end])) ++end;
  return std::string(text.substr(at, end - at));
}

void checkPostID(std::string_view text) {
  const std::string id = extractAwemeID(text);
  std::string want;
  if (size_t v = leftmost(text, "/video/"); v != std::string_view::npos) {
    want = digitsAt(text, v + 7);
  } else {
    size_t q = leftmost(text, "?modal_id="), a = leftmost(text, "&modal_id=");
    size_t m = std::min(q, a);
    if (m != std::string_view::npos) want = digitsAt(text, m + 10);
  }
  if (id != want)
    broken("the post id is the whole digit run after /video/, else after modal_id=",
           std::string(text) + " -> " + id);
  // Text around a share link does not change what it leads to, as long as
  // the text holds no identifier of its own.
  if (!id.empty())
    expect(extractAwemeID("复制此链接，打开抖音搜索，直接观看视频！ " + std::string(text) +
                          " 啊") == id,
           "words around a share link change nothing", text);
}

void checkContentRangeTotal(std::string_view text) {
  const auto total = contentRangeTotalRe.find(text);
  size_t end = text.size();
  while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\n' ||
                     text[end - 1] == '\f' || text[end - 1] == '\r'))
    --end;
  size_t start = end;
  while (start > 0 && digit(text[start - 1])) --start;
  const bool present = start < end && start > 0 && text[start - 1] == '/';
  expect(total.has_value() == present, "a total is the digits after the last slash", text);
  if (total)
    expect(*total == text.substr(start, end - start), "the total is all those digits", text);
}

}  // namespace

std::vector<std::string> velmora::fuzzing::seeds() {
  return {
      "7.43 复制打开抖音，看看【作者的作品】 https://v.douyin.com/iRNBho6u/ 12@3.com :9pm",
      "https://www.douyin.com/video/7312345678901234567?previous_page=app_code_link",
      "https://www.douyin.com/user/MS4wLjABAAAA?modal_id=7300000000000000001&vid=1",
      "https://www.douyin.com/discover?a=1&modal_id=0042",
      "/video/x /video/123 ?modal_id=9",
      "bytes 0-99/12345 \r\n",
      "bytes */7",
      "/video/",
  };
}

void velmora::fuzzing::check(std::string_view text) {
  checkPostID(text);
  checkContentRangeTotal(text);
}
