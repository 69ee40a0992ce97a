#pragma once
// The fixed text patterns of this area, matched by hand rather than with a
// regular expression engine: a backtracking engine recurses once per
// repeated character, and these run on arbitrary pasted text. Each object
// documents the expression it stands for; "digits" are the ASCII 0 to 9.
#include <cstdint>
#include <optional>
#include <string_view>

namespace velmora::core {

// (first|second)(\d+): the digit group of the leftmost match.
struct DigitsAfterPrefix {
  std::string_view first;
  std::string_view second;  // empty when there is only one prefix

  std::optional<std::string_view> find(std::string_view text) const;
};

// /(\d+)\s*$ — the digits after the last slash, with only blanks, tabs and
// line breaks after them (\s as in RE2: space, \t, \n, \f, \r).
struct TrailingDigitsAfterSlash {
  std::optional<std::string_view> find(std::string_view text) const;
};

// "/video/(\d+)"
inline constexpr DigitsAfterPrefix videoPathIDRe{"/video/", ""};
// "[?&]modal_id=(\d+)"
inline constexpr DigitsAfterPrefix modalIDRe{"?modal_id=", "&modal_id="};
// "/(\d+)\s*$": the total size at the end of a Content-Range value.
inline constexpr TrailingDigitsAfterSlash contentRangeTotalRe{};

}  // namespace velmora::core
