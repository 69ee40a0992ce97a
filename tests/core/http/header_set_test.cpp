/*
 * Checks how header names are normalised and which caller-supplied headers reach an outgoing
 * request. The setters write into a HeaderSet, whose lookup ignores case and whose full listing is
 * keyed by the canonical name, so each test fills a set and then reads it back.
 */
#include "core/http/header_set.hpp"

#include <gtest/gtest.h>

#include "core/http/platform_headers.hpp"

namespace velmora::core {
namespace {

TEST(HeaderSet, CanonicalNames) {
  EXPECT_EQ(canonicalHeaderKey("content-type"), "Content-Type");
  EXPECT_EQ(canonicalHeaderKey("X-FORWARDED-FOR"), "X-Forwarded-For");
  EXPECT_EQ(canonicalHeaderKey("referer"), "Referer");
}

TEST(SafeRequestHeaders, OnlyOrdinaryHeadersWithoutLineBreaksAreSet) {
  HeaderSet req;
  setSafeRequestHeaders(req, {
                                 {"Referer", "https://example.com/"},
                                 {"host", "evil.example"},
                                 {" Content-Length ", "5"},
                                 {"X-Evil", "a\r\nInjected: yes"},
                                 {"X-Bad\nName", "v"},
                                 {"  ", "blank name"},
                                 {"Transfer-Encoding", "chunked"},
                                 {"expect", "100-continue"},
                             });
  EXPECT_EQ(req.all(), (std::map<std::string, std::string>{{"Referer", "https://example.com/"}}));
}

TEST(SafeRequestHeaders, TrimmedNameUntrimmedValueAndCaseVariantsCollapse) {
  HeaderSet req;
  // Both names trim and canonicalise to Cookie, so one entry is left. Either value may win, and
  // the first keeps its spaces if it does, since names are trimmed but values are not.
  setSafeRequestHeaders(req, {{" cookie ", " a=b "}, {"Cookie", "c=d"}});
  ASSERT_EQ(req.all().size(), 1u);
  const std::string* v = req.get("COOKIE");
  ASSERT_NE(v, nullptr);
  EXPECT_TRUE(*v == " a=b " || *v == "c=d");
}

TEST(PlatformHeaders, TaskHeadersOverrideTheDefaults) {
  HeaderSet req;
  dlSetRequestHeaders(req, {});
  EXPECT_EQ(*req.get("User-Agent"), dlDefaultUserAgent);
  EXPECT_EQ(*req.get("Referer"), platformReferer());
  EXPECT_EQ(platformReferer().back(), '/');
  // The set still holds the defaults of the call before, so the lower-case user-agent has to
  // replace that entry.
  dlSetRequestHeaders(req, {{"user-agent", "X"}, {"Referer", "R"}});
  EXPECT_EQ(*req.get("User-Agent"), "X");
  EXPECT_EQ(*req.get("Referer"), "R");
}

}  // namespace
}  // namespace velmora::core
