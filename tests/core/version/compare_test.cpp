/*
 * Checks that compareVersion compares dotted versions part by part as numbers, giving 1, 0 or -1.
 */
#include "core/version/compare.hpp"

#include <gtest/gtest.h>

namespace velmora::core {
namespace {

TEST(CompareVersion, FirstDifferingPartDecides) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  };
  // A missing part counts as 0, and so does one that is not a whole number or does not fit int64:
  // 2.3abc equals 2.0.
  const Case cases[] = {
      {"2.2.6", "2.2.5.0", 1},
      {"2.2.5", "2.2.5.0", 0},
      {"2.10", "2.9", 1},
      {"2.9", "2.10", -1},
      {"2.2.x", "2.2.0", 0},
      {"1.-1", "1.0", -1},
      {"1.123456789012345678901234567890", "1.0", 0},
      {"1.9223372036854775807", "1.9223372036854775806", 1},
      {"1.9223372036854775808", "1.0", 0},
      {" 2 . 3 ", "2.3", 0},
      {"2.+3", "2.3", 0},
      {"2..1", "2.0.1", 0},
      {"", "0", 0},
      {"", "0.0.1", -1},
      {"9.0.0.0", "2.2.5.0", 1},
      {"1.0.0.0", "2.2.5.0", -1},
      {"3", "2.99.99", 1},
      {"2.3abc", "2.0", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compareVersion(c.a, c.b), c.want) << c.a << " vs " << c.b;
    // Swapping the arguments must flip the sign.
    EXPECT_EQ(compareVersion(c.b, c.a), -c.want) << c.b << " vs " << c.a;
  }
}

}  // namespace
}  // namespace velmora::core
