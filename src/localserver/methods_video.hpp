#pragma once
#include <string_view>

#include "core/video/requests.hpp"
#include "localserver/method_table.hpp"

namespace velmora::localserver {

// ProbeVideoFile, ProcessVideoFile, CancelProcessVideo and FissionVideo.
void addVideoMethods(MethodTable& table, core::Client& client);

// The JSON text of the request field "req_json", read by the body rules:
// keys match without regard to letter case (an exact match wins), unknown
// keys are ignored, a missing key or null keeps the zero value, and JSON
// null is an empty request; malformed JSON, a value of the wrong type or a
// fraction for an integer is a Decode error.
core::Result<core::ProcessVideoRequest> decodeProcessVideoRequest(std::string_view reqJSON);
core::Result<core::FissionVideoRequest> decodeFissionVideoRequest(std::string_view reqJSON);

}  // namespace velmora::localserver
