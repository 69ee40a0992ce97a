#pragma once
// Outside text (addresses, file names, pasted share texts) as a log line shows it. Such text can be
// megabytes long, and the log only needs enough of it to recognise what was sent.
#include <cstddef>
#include <string>
#include <string_view>

namespace velmora::core {

inline constexpr size_t kLogExcerptBytes = 300;

// text itself when it has at most maxBytes; otherwise its first maxBytes or fewer, cut between
// UTF-8 characters, followed by "…(共 <size> 字节)" with the whole text's size.
std::string logExcerpt(std::string_view text, size_t maxBytes = kLogExcerptBytes);

}  // namespace velmora::core
