#pragma once
// The streaming reverse proxy that carries the pages' /api/ and /uploads/
// requests to the cloud API base.
#include "localserver/http_message.hpp"
#include "localserver/proxy_plan.hpp"

namespace velmora::localserver {

// Serves req through the proxy for the API base in force.
void handleProxy(const Request& req, Response& res);

}  // namespace velmora::localserver
