#pragma once
// Spans of time as the messages print them: "30s", "1m0s", "350ms",
// "1.234s", "2m3.456s", "1h0m0s".

#include <chrono>
#include <string>

namespace velmora::core {

std::string formatDuration(std::chrono::nanoseconds d);
// A measured span, rounded to whole milliseconds first ("1.5ms" would be noise).
std::string formatElapsed(std::chrono::nanoseconds d);

}  // namespace velmora::core
