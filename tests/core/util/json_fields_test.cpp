/*
 * Checks how JsonFields reads typed members of a JSON object. Parsing gives either the fields or
 * an error; each getter then writes into the caller's variable and reports whether the member had
 * a fitting type.
 */
#include "core/util/json_fields.hpp"

#include <gtest/gtest.h>

namespace velmora::core {
namespace {

TEST(JsonFields, BlankBodiesLeaveFieldsEmpty) {
  for (const char* body : {"", "   \n", "{}", "null"}) {
    auto f = JsonFields::parse(body);
    ASSERT_TRUE(f) << body;
    std::string id = "unchanged";
    // An absent member is a success that leaves the variable alone, so callers can preset a
    // default.
    ASSERT_TRUE(f->text("TaskID", id));
    EXPECT_EQ(id, "unchanged") << body;
  }
}

TEST(JsonFields, KeysMatchWithoutCaseAndAnExactMatchWins) {
  auto f = JsonFields::parse(R"({"taskid":"lower","Chunks":3,"headers":{"Referer":"r"}})");
  ASSERT_TRUE(f);
  std::string id;
  int64_t chunks = 0;
  std::map<std::string, std::string> headers;
  ASSERT_TRUE(f->text("TaskID", id));
  ASSERT_TRUE(f->integer("Chunks", chunks));
  ASSERT_TRUE(f->textMap("Headers", headers));
  EXPECT_EQ(id, "lower");
  EXPECT_EQ(chunks, 3);
  EXPECT_EQ(headers.at("Referer"), "r");

  // The folded key comes first in the text, so taking the first match regardless of case would
  // give the wrong value.
  auto both = JsonFields::parse(R"({"taskid":"folded","TaskID":"exact"})");
  ASSERT_TRUE(both);
  ASSERT_TRUE(both->text("TaskID", id));
  EXPECT_EQ(id, "exact");
}

TEST(JsonFields, WrongTypesAndMalformedJSONAreErrors) {
  // Valid JSON is not enough: the top level has to be an object or null.
  EXPECT_FALSE(JsonFields::parse("[1,2]"));
  EXPECT_FALSE(JsonFields::parse("{\"a\":"));
  EXPECT_FALSE(JsonFields::parse("\"text\""));
  // A number beyond double's range is the library's out_of_range, not a parse_error.
  for (const char* body : {R"({"a":1e999})", R"({"a":[-1e400]})"}) {
    auto overflow = JsonFields::parse(body);
    ASSERT_FALSE(overflow) << body;
    EXPECT_TRUE(overflow.error().has(ErrorCode::Decode)) << body;
    EXPECT_FALSE(JsonFields::parseObject(body)) << body;
  }
  auto f =
      JsonFields::parse(R"({"TaskID":5,"Chunks":"4","Half":2.5,"Whole":3.0,"Headers":{"a":1}})");
  ASSERT_TRUE(f);
  std::string s;
  int64_t n = 0;
  std::map<std::string, std::string> m;
  EXPECT_FALSE(f->text("TaskID", s));
  EXPECT_FALSE(f->integer("Chunks", n));
  EXPECT_FALSE(f->integer("Half", n));
  // A number written with a decimal point is accepted if it has no fraction: 3.0 reads as 3, while
  // 2.5 above is refused.
  EXPECT_TRUE(f->integer("Whole", n));
  EXPECT_EQ(n, 3);
  // One value that is not text fails the whole map.
  EXPECT_FALSE(f->textMap("Headers", m));
}

}  // namespace
}  // namespace velmora::core
