#pragma once
// Time budgets of tests that assert a duration. Sanitizer builds and loaded
// machines run slower: VELMORA_TEST_TIME_SCALE (default 1) stretches every
// budget, while the tests keep asserting the behaviour.
#include <chrono>
#include <cstdlib>

namespace velmora::testing {

inline double timeScale() {
  const char* v = std::getenv("VELMORA_TEST_TIME_SCALE");
  double f = v ? std::atof(v) : 1.0;
  return f >= 1.0 ? f : 1.0;
}

template <class Rep, class Period>
std::chrono::milliseconds budget(std::chrono::duration<Rep, Period> d) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d);
  return std::chrono::milliseconds(
      static_cast<long long>(static_cast<double>(ms.count()) * timeScale()));
}

}  // namespace velmora::testing
