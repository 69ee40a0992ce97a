/*
 * Checks the two text forms of a duration: formatDuration keeps the exact value, while
 * formatElapsed rounds to whole milliseconds first.
 */
#include "core/util/duration_text.hpp"

#include <gtest/gtest.h>

namespace velmora::core {
namespace {

using namespace std::chrono;

TEST(DurationText, PrintsLikeTheMessagesExpect) {
  struct Case {
    nanoseconds d;
    const char* want;
  };
  // Units above the largest non-zero one are left out, but those below it stay, so one hour is
  // 1h0m0s. Below a second a single unit is used, with a fraction if needed. Hours do not turn
  // into days.
  const Case cases[] = {
      {seconds(30), "30s"},
      {minutes(1), "1m0s"},
      {milliseconds(350), "350ms"},
      {milliseconds(1234), "1.234s"},
      {minutes(2) + milliseconds(3456), "2m3.456s"},
      {hours(1), "1h0m0s"},
      {seconds(0), "0s"},
      {microseconds(1500), "1.5ms"},
      {nanoseconds(999), "999ns"},
      {microseconds(2), "2µs"},
      {-seconds(5), "-5s"},
      {hours(26) + seconds(5), "26h0m5s"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatDuration(c.d), c.want) << c.want;
}

TEST(DurationText, ElapsedTimesRoundToWholeMilliseconds) {
  struct Case {
    nanoseconds d;
    const char* want;
  };
  // Rounding comes before the choice of unit: 999,600 µs becomes 1000 ms and so prints as 1s, and
  // 400 µs becomes 0s.
  const Case cases[] = {
      {microseconds(350'400), "350ms"},
      {microseconds(350'600), "351ms"},
      {microseconds(999'600), "1s"},
      {nanoseconds(1'234'567'891), "1.235s"},
      {nanoseconds(1'234'499'999), "1.234s"},
      {microseconds(123'456'700), "2m3.457s"},
      {microseconds(400), "0s"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatElapsed(c.d), c.want) << c.d.count() << "ns";
}

}  // namespace
}  // namespace velmora::core
