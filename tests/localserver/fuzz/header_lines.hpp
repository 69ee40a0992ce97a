#pragma once
// Request header fields given to a fuzz target as lines "Name: value"; a line
// without a name is left out.
#include <string>
#include <string_view>

#include "core/util/text.hpp"
#include "localserver/http_message.hpp"
#include "support/fuzz/fuzz_target.hpp"

namespace velmora::fuzzing {

inline localserver::Headers headerLines(std::string_view text) {
  localserver::Headers headers;
  for (std::string_view line : splitOn(text, '\n')) {
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) continue;
    headers.emplace(std::string(core::trimSpace(line.substr(0, colon))),
                    std::string(core::trimSpace(line.substr(colon + 1))));
  }
  return headers;
}

}  // namespace velmora::fuzzing
