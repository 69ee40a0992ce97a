#pragma once
// The streaming reverse proxy that carries the pages' /api/ and /uploads/
// requests to the cloud API base.
#include <chrono>
#include <string_view>

#include "localserver/http_message.hpp"
#include "localserver/proxy_plan.hpp"

namespace velmora::localserver {

// Serves req through the proxy for the API base in force, taking its body on
// to the cloud. The cloud's reply head must arrive within headTimeout, or the
// page gets 504.
void handleProxy(Request& req, Response& res, std::chrono::milliseconds headTimeout);

// An answer of the proxy's own in the cloud's envelope ({code,msg,data}),
// which the pages read for every cloud error.
void answerAsCloud(Response& res, int status, std::string_view message);

}  // namespace velmora::localserver
