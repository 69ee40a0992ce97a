#pragma once
// What every fuzz target provides and may use. A target defines check() and
// seeds(); a property it checks that does not hold ends the run through
// broken(), which names the property, so the fuzzer keeps the input as a
// crash.
#include <string>
#include <string_view>
#include <vector>

namespace velmora::fuzzing {

// Runs the target's reader over one input and checks its properties.
void check(std::string_view input);

// The target's seed inputs, written one file each by "--write-seeds=DIR".
std::vector<std::string> seeds();

// Prints the property and what was seen (bytes outside printable ASCII as
// \xNN), then aborts.
[[noreturn]] void broken(std::string_view property, std::string_view detail = {});

inline void expect(bool holds, std::string_view property, std::string_view detail = {}) {
  if (!holds) broken(property, detail);
}

// Text with bytes outside printable ASCII written as \xNN, for reports.
std::string shown(std::string_view bytes);

// The pieces of text between separator bytes (an empty piece after a final
// separator is left out).
std::vector<std::string_view> splitOn(std::string_view text, char separator);

// The text before the first line feed, and what follows it (empty when there
// is none).
struct FirstLine {
  std::string_view line, rest;
};
FirstLine firstLine(std::string_view text);

}  // namespace velmora::fuzzing
