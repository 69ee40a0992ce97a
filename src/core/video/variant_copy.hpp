#pragma once
// Fast fission variants at copy speed. A stream copy with a metadata comment
// writes the same bytes whatever the comment says, except the comment
// itself, which sits inside the top-level movie box. So the second and later
// variants are kernel copies of the first with its tag overwritten.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/context/context.hpp"
#include "core/errors/error.hpp"

namespace velmora::core {

// Offsets in the file of every occurrence of tag inside its top-level moov;
// empty when the top-level boxes cannot be walked, the moov is missing or
// damaged, or holds no occurrence.
std::vector<uint64_t> findTagInMoov(const std::string& path, std::string_view tag);

// target = source with newTag written at each offset (all the same length as
// the old tag). Cancellable between copy chunks; target is gone on failure,
// and a full disk gives errDiskFull.
Status writePatchedCopy(const std::string& source, const std::string& target,
                        const std::vector<uint64_t>& offsets, std::string_view newTag,
                        const Context& ctx);

// The SHA-256 of a file's bytes in lower-case hex.
Result<std::string> sha256File(const std::string& path);

}  // namespace velmora::core
