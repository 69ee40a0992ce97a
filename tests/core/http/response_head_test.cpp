/*
 * Feeds raw header lines one by one to a ResponseHeadParser and checks what is kept when several
 * responses pass through one parser. Feeding a line tells what it completed, if anything: an
 * interim block, a followed redirect or the final head. Status and fields are read afterwards and
 * must belong to the final block alone.
 */
#include "core/http/response_head.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::core {
namespace {

using Completed = ResponseHeadParser::Completed;

struct Case {
  const char* name;
  // Passed to the parser's constructor. A 3xx block with a Location counts as a redirect only when
  // this is true; otherwise it is the final head.
  bool follow;
  std::vector<std::string> lines;
  int status;
  // Expected in order of arrival, with names spelled as sent and values trimmed: "X-A:  b " gives
  // X-A and "b".
  std::vector<std::pair<std::string, std::string>> fields;
  std::vector<Completed> completed;  // what each blank line ended, in order
};

TEST(ResponseHeadParser, KeepsOnlyTheFinalBlock) {
  const Case cases[] = {
      {"plain",
       true,
       {"HTTP/1.1 200 OK\r\n", "Content-Length: 3\r\n", "X-A:  b \r\n", "\r\n"},
       200,
       {{"Content-Length", "3"}, {"X-A", "b"}},
       {Completed::Final}},
      {"interim then final",
       true,
       {"HTTP/1.1 100 Continue\r\n", "X-Interim: 1\r\n", "\r\n", "HTTP/1.1 204 No Content\r\n",
        "\r\n"},
       204,
       {},
       {Completed::Interim, Completed::Final}},
      {"followed redirect then final",
       true,
       {"HTTP/1.1 302 Found\r\n", "Location: /b\r\n", "\r\n", "HTTP/2 200\r\n", "x-b: 1\r\n",
        "\r\n"},
       200,
       {{"x-b", "1"}},
       {Completed::Redirect, Completed::Final}},
      {"redirect not followed is final",
       false,
       {"HTTP/1.1 301 Moved\r\n", "Location: /b\r\n", "\r\n"},
       301,
       {{"Location", "/b"}},
       {Completed::Final}},
      {"3xx without a location is final",
       true,
       {"HTTP/1.1 304 Not Modified\r\n", "ETag: x\r\n", "\r\n"},
       304,
       {{"ETag", "x"}},
       {Completed::Final}},
      {"trailers after the final block are ignored",
       true,
       {"HTTP/1.1 200 OK\r\n", "A: 1\r\n", "\r\n", "Trailer-Field: t\r\n", "\r\n"},
       200,
       {{"A", "1"}},
       {Completed::Final}},
      {"folded continuation joins the previous field",
       true,
       {"HTTP/1.1 200 OK\r\n", "A: one\r\n", "\t two\r\n", "\r\n"},
       200,
       {{"A", "one two"}},
       {Completed::Final}},
  };
  for (const auto& c : cases) {
    ResponseHeadParser p(c.follow);
    std::vector<Completed> got;
    // Lines that end no block return Nothing and are dropped. The blank line after trailers has to
    // do so too, or that case would collect a second entry.
    for (const auto& line : c.lines)
      if (auto k = p.feed(line); k != Completed::Nothing) got.push_back(k);
    EXPECT_EQ(got, c.completed) << c.name;
    EXPECT_TRUE(p.finalDone()) << c.name;
    EXPECT_EQ(p.status(), c.status) << c.name;
    EXPECT_EQ(p.headers().fields, c.fields) << c.name;
  }
}

TEST(ResponseHeadParser, LooksUpFieldsWithoutCase) {
  ResponseHeadParser p(true);
  for (const char* line :
       {"HTTP/1.1 200 OK\r\n", "accept-ranges: bytes\r\n", "Accept-Ranges: none\r\n", "\r\n"})
    p.feed(line);
  ASSERT_NE(p.headers().first("ACCEPT-RANGES"), nullptr);
  // With a repeated field the earliest one is returned, so "bytes" wins over the later "none".
  EXPECT_EQ(*p.headers().first("ACCEPT-RANGES"), "bytes");
  EXPECT_EQ(p.headers().first("Content-Type"), nullptr);
}

}  // namespace
}  // namespace velmora::core
