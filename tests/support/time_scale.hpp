#pragma once
// Every time limit of a test goes through one factor. Sanitizer builds and
// loaded machines run slower: VELMORA_TEST_TIME_SCALE (default 1, never less)
// stretches each limit, while the tests keep asserting the behaviour.
//
// Two kinds of limit, told apart by name at the call:
// - budget(d): a deadline for something that is bound to happen (a line, a
//   reply, a process start). It is generous, so that a machine under heavy
//   load still meets it; it only costs time when the test fails anyway.
// - tightBudget(d): a bound that checks a promise of the code under test (a
//   cancel answered within 300 ms, a stop within a second). It stays close to
//   the promise and is scaled all the same.
// Values that configure the code under test (a chunk limit, a steal policy's
// times) are not limits of the test and are not scaled.
#include <chrono>
#include <cmath>
#include <cstdlib>

namespace velmora::testing {

inline double timeScale() {
  const char* v = std::getenv("VELMORA_TEST_TIME_SCALE");
  if (!v || !*v) return 1.0;
  char* end = nullptr;
  double f = std::strtod(v, &end);
  while (end && (*end == ' ' || *end == '\t')) ++end;
  // Unreadable or shrinking factors would make limits tighter than written.
  return (end && *end == '\0' && std::isfinite(f) && f >= 1.0) ? f : 1.0;
}

template <class Rep, class Period>
std::chrono::milliseconds budget(std::chrono::duration<Rep, Period> d) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d);
  return std::chrono::milliseconds(
      static_cast<long long>(static_cast<double>(ms.count()) * timeScale()));
}

template <class Rep, class Period>
std::chrono::milliseconds tightBudget(std::chrono::duration<Rep, Period> d) {
  return budget(d);
}

}  // namespace velmora::testing
