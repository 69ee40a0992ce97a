#pragma once
#include "localserver/method_table.hpp"

namespace velmora::localserver {

// ProbeVideoMeta, ProbeLocalVideoMeta and FetchAwemeID. They always answer
// with data unless the body cannot be decoded.
void addMediaMethods(MethodTable& table, core::Client& client);

}  // namespace velmora::localserver
