#pragma once
#include "localserver/method_table.hpp"

namespace velmora::localserver {

// ProbeVideoFile, ProcessVideoFile, CancelProcessVideo and FissionVideo.
void addVideoMethods(MethodTable& table, core::Client& client);

}  // namespace velmora::localserver
