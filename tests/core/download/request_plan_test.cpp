/*
 * Checks how request headers are merged from defaults, task headers and a chunk range, and what
 * follows from the merged set, such as whether gzip may be used. It also covers recognising range
 * support and quoting text for display.
 */
#include "core/download/request_plan.hpp"

#include <gtest/gtest.h>

#include "core/util/quote_text.hpp"

namespace velmora::core {
namespace {

using Lines = std::vector<std::string>;

TEST(RequestPlan, DefaultsAloneWithoutTaskHeaders) {
  EXPECT_EQ(dlRequestHeaders({}).lines(),
            (Lines{"Referer: https://www.douyin.com/",
                   "User-Agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36"}));
}

// Names match regardless of case and surrounding spaces, so " referer " replaces the default. The
// task's Range loses to the chunk's, or the wrong bytes would arrive. Connection, the value with a
// line break and the empty name are dropped.
TEST(RequestPlan, TaskHeadersOverrideDefaultsButNeverTheChunkRange) {
  DlTaskHeaders task{{"user-agent", "TaskUA/1"},
                     {" referer ", "https://example.test/"},
                     {"Range", "bytes=0-0"},
                     {"X-Token", "abc"},
                     {"Connection", "close"},
                     {"X-Bad", "a\r\nInjected: 1"},
                     {"", "blank"}};
  EXPECT_EQ(dlRequestHeaders(task, ChunkRange{100, 199}).lines(),
            (Lines{"Range: bytes=100-199", "Referer: https://example.test/", "User-Agent: TaskUA/1",
                   "X-Token: abc"}));
}

// Range offsets count bytes of the encoded body, so compression must stay off for a ranged
// request, including one whose lowercase "range" came from the task.
TEST(RequestPlan, GzipOnlyForGetWithoutAcceptEncodingOrRange) {
  HeaderSet plain = dlRequestHeaders({});
  HeaderSet ranged = dlRequestHeaders({}, ChunkRange{0, 9});
  HeaderSet encoded = dlRequestHeaders({{"Accept-Encoding", "identity"}});
  HeaderSet taskRange = dlRequestHeaders({{"range", "bytes=5-"}});
  EXPECT_TRUE(dlTransparentGzip(false, plain));
  EXPECT_FALSE(dlTransparentGzip(true, plain));
  EXPECT_FALSE(dlTransparentGzip(false, ranged));
  EXPECT_FALSE(dlTransparentGzip(false, encoded));
  EXPECT_FALSE(dlTransparentGzip(false, taskRange));
}

// The comparison is exact: case, a leading space or a list all count as no support.
TEST(RequestPlan, OnlyExactlyBytesCountsAsRangeSupport) {
  EXPECT_TRUE(dlAcceptsRanges(std::string("bytes")));
  for (const char* v : {"none", "Bytes", "bytes, none", "", " bytes"})
    EXPECT_FALSE(dlAcceptsRanges(std::string(v))) << v;
  EXPECT_FALSE(dlAcceptsRanges(std::nullopt));
}

TEST(QuoteText, EscapesQuotesBackslashesAndControlsButKeepsText) {
  EXPECT_EQ(dlQuoteText("???"), "\"???\"");
  EXPECT_EQ(dlQuoteText("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(dlQuoteText("x\ty\n\x01"), "\"x\\ty\\n\\x01\"");
  EXPECT_EQ(dlQuoteText("视频.mp4"), "\"视频.mp4\"");
  // A lone 0xFF is not valid UTF-8 and is escaped, while the valid multibyte text above passes
  // unchanged.
  EXPECT_EQ(dlQuoteText(std::string("\xff", 1)), "\"\\xff\"");
}

}  // namespace
}  // namespace velmora::core
