#pragma once
#include <cstddef>

#include "localserver/method_table.hpp"

namespace velmora::localserver {

// ProbeLocalVideoMetaList reads at most this many files per call.
inline constexpr size_t kMaxProbeListPaths = 1000;

// ProbeVideoMeta, ProbeLocalVideoMeta (width and height of the picture as
// displayed, with the "rotation" that turned it), ProbeLocalVideoMetaList {paths} (the
// answers of ProbeLocalVideoMeta, one per path, in order; a file that cannot be
// read is zeros, as there) and FetchAwemeID. They always answer with data
// unless the body cannot be decoded (or the list is too long).
void addMediaMethods(MethodTable& table, core::Client& client);

}  // namespace velmora::localserver
