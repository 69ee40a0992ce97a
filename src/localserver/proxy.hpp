#pragma once
// The streaming reverse proxy that carries the pages' /api/ and /uploads/
// requests to the cloud API base.
#include <httplib.h>

#include "localserver/proxy_plan.hpp"

namespace velmora::localserver {

// Serves req through the proxy for the API base in force.
void handleProxy(const httplib::Request& req, httplib::Response& res);

}  // namespace velmora::localserver
