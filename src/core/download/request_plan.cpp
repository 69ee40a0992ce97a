/*
 * Builds the headers of probes and transfers, and interprets the server's range support.
 */
#include "core/download/request_plan.hpp"

#include <fmt/format.h>

#include "core/http/platform_headers.hpp"

namespace velmora::core {

HeaderSet dlRequestHeaders(const DlTaskHeaders& taskHeaders, std::optional<ChunkRange> range) {
  HeaderSet h;
  dlSetRequestHeaders(h, taskHeaders);
  if (range) h.set("Range", dlRangeHeaderValue(*range));
  return h;
}

bool dlTransparentGzip(bool isHead, const HeaderSet& headers) {
  // A chunk is written at its file offset, so its bytes must arrive undecoded.
  return !isHead && !headers.has("Accept-Encoding") && !headers.has("Range");
}

std::string dlRangeHeaderValue(const ChunkRange& r) {
  // ChunkRange and HTTP both include the last byte, so no adjustment is needed.
  return fmt::format("bytes={}-{}", r.first, r.last);
}

bool dlAcceptsRanges(const std::optional<std::string>& firstAcceptRanges) {
  return firstAcceptRanges && *firstAcceptRanges == "bytes";
}

}  // namespace velmora::core
