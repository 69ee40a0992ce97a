#pragma once
#include <cstddef>

#include "localserver/method_table.hpp"

namespace velmora::localserver {

// ProbeLocalVideoMetaList reads at most this many files per call.
inline constexpr size_t kMaxProbeListPaths = 1000;

// ProbeLocalVideoMetaList {paths} (the answers of ProbeLocalVideoMeta, one per path, in order;
// a file that cannot be read is zeros, as there), ProbeVideoFile, ProcessVideoFile,
// CancelProcessVideo and FissionVideo.
void addVideoMethods(MethodTable& table, core::Client& client);

}  // namespace velmora::localserver
