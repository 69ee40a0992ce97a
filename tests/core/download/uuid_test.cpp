/*
 * These tests check the making and the checking of version 6 identifiers. A fixed input pins down
 * the bit layout, a long run of fresh identifiers shows that they are unique and sort in the order
 * they were made, and a list of near misses marks what the text check refuses.
 */
#include "core/util/uuid.hpp"

#include <gtest/gtest.h>

#include <set>

namespace velmora::core {
namespace {

// The 60-bit time is cut from the top into 1ec9414c, 232a and b00, and the version digit 6 goes
// before the last part to give 6b00. The clock sequence 33c8 gets the variant bits 10 at its top
// and becomes b3c8.
TEST(UUIDv6, MatchesThePublishedExample) {
  // Timestamp, clock sequence and node of the standard's version 6 example.
  EXPECT_EQ(formatUUIDv6(0x1EC9414C232AB00ULL, 0x33C8, 0x9F6BDECED846ULL),
            "1ec9414c-232a-6b00-b3c8-9f6bdeced846");
}

TEST(UUIDv6, FreshIdentifiersAreCanonicalVersionSixAndInOrder) {
  std::set<std::string> seen;
  std::string prev;
  for (int i = 0; i < 2000; ++i) {
    auto id = newUUIDv6();
    ASSERT_TRUE(id);
    ASSERT_TRUE(isCanonicalUUID(*id)) << *id;
    EXPECT_EQ((*id)[14], '6') << *id;
    // The variant takes the top two bits of this digit, which leaves 8, 9, a and b as possible
    // values.
    EXPECT_NE(std::string("89ab").find((*id)[19]), std::string::npos) << *id;
    for (char c : *id) EXPECT_FALSE(c >= 'A' && c <= 'F') << *id;
    // Plain text order works because the highest time digits come first. Identifiers made within
    // one clock step must still increase.
    EXPECT_GT(*id, prev);
    prev = *id;
    seen.insert(*id);
  }
  EXPECT_EQ(seen.size(), 2000u);
}

TEST(UUIDv6, CanonicalTextCheck) {
  EXPECT_TRUE(isCanonicalUUID("1ec9414c-232a-6b00-b3c8-9f6bdeced846"));
  EXPECT_TRUE(isCanonicalUUID("1EC9414C-232A-6B00-B3C8-9F6BDECED846"));
  // One digit short, one too many, a wrong separator, a letter outside hex, braces at the right
  // total length, and nothing at all.
  for (const char* bad :
       {"1ec9414c-232a-6b00-b3c8-9f6bdeced84", "1ec9414c-232a-6b00-b3c8-9f6bdeced8466",
        "1ec9414c_232a-6b00-b3c8-9f6bdeced846", "1ec9414c-232a-6b00-b3c8-9f6bdeced84g",
        "{ec9414c-232a-6b00-b3c8-9f6bdeced84}", ""})
    EXPECT_FALSE(isCanonicalUUID(bad)) << bad;
}

}  // namespace
}  // namespace velmora::core
