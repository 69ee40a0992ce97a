// What a range request sends, and how the total size is read back.
#include <gtest/gtest.h>

#include "core/http/platform_headers.hpp"
#include "core/media/probe_http.hpp"
#include "core/media/text_patterns.hpp"

namespace velmora::core {
namespace {

// Checks the two ends of a range request without a network: probeRequestHeaders() lays the
// caller's headers over the defaults, and contentRangeTotal() reads the file size out of the
// answer. Both bounds of a range are inclusive, so 0 to 262143 asks for 262,144 bytes.
TEST(ProbeRequestHeaders, DefaultsThenCallerHeadersExceptHostRefererAndRange) {
  HeaderSet h = probeRequestHeaders(0, 262143,
                                    {{"User-Agent", "custom-agent"},
                                     {" referer ", "https://evil.example/"},
                                     {"RANGE", "bytes=0-"},
                                     {"Host", "elsewhere.example"},
                                     {"Cookie", "a=b"},
                                     {"X-Broken", "a\r\nInjected: yes"}});
  // The whole map is compared, so nothing else may get through. " referer " and "RANGE" show that
  // names are matched without regard to case or outer blanks, and the value with a line break
  // loses its header entirely.
  std::map<std::string, std::string> want{
      {"Referer", platformReferer()},
      {"User-Agent", "custom-agent"},
      {"Range", "bytes=0-262143"},
      {"Cookie", "a=b"},
  };
  EXPECT_EQ(h.all(), want);
}

TEST(ProbeRequestHeaders, WithoutCallerHeadersTheUserAgentIsTheDefault) {
  HeaderSet h = probeRequestHeaders(5'000'000'000, 5'016'777'215, {});
  ASSERT_TRUE(h.get("User-Agent"));
  EXPECT_EQ(*h.get("User-Agent"), dlDefaultUserAgent);
  // Offsets above 2^32 must be printed in full.
  EXPECT_EQ(*h.get("Range"), "bytes=5000000000-5016777215");
  EXPECT_EQ(h.all().size(), 3u);
}

TEST(ContentRangeTotal, ReadsTheDigitsAfterTheLastSlash) {
  struct Case {
    const char* value;
    int64_t want;
  } cases[] = {
      {"bytes 0-262143/7340032", 7340032},
      {"bytes 0-262143/7340032  \t", 7340032},
      {"bytes 0-262143/7340032\r\n", 7340032},
      {"bytes 0-262143/*", 0},
      {"bytes 0-262143/", 0},
      {"bytes 0-262143/12x", 0},
      {"bytes 0-262143/ 12", 0},
      {"7340032", 0},
      {"", 0},
      {"bytes 0-1/99999999999999999999", 0},  // does not fit
      {"bytes 0-1/9223372036854775807", 9223372036854775807},
      {"/0", 0},
  };
  // Zero stands for an unknown total, so a malformed, missing or too large number gives 0 rather
  // than an error.
  for (const auto& c : cases) EXPECT_EQ(contentRangeTotal(c.value), c.want) << c.value;
}

}  // namespace
}  // namespace velmora::core
