#pragma once
// Pure pieces of the requests a download makes: the header set, whether the
// transport may ask for gzip, and what a probe answer means.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "core/download/range_plan.hpp"
#include "core/http/header_set.hpp"

namespace velmora::core {

using DlTaskHeaders = std::map<std::string, std::string>;

// Default User-Agent and Referer, the task's safe headers over them, and for
// chunk requests the Range last, so a task header cannot move a chunk.
HeaderSet dlRequestHeaders(const DlTaskHeaders& taskHeaders,
                           std::optional<ChunkRange> range = std::nullopt);

// The transport asks for gzip (and decodes it) only for a GET that sets
// neither Accept-Encoding nor Range.
bool dlTransparentGzip(bool isHead, const HeaderSet& headers);

// "bytes=first-last"
std::string dlRangeHeaderValue(const ChunkRange& r);

// Range support counts only when the first Accept-Ranges value is exactly "bytes".
bool dlAcceptsRanges(const std::optional<std::string>& firstAcceptRanges);

}  // namespace velmora::core
