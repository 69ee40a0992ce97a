#pragma once
// One exchange on one libcurl handle: options from the request, the header
// and body callbacks, the header-wait limit, and the outcome. Only
// HttpClient uses this.
#include <curl/curl.h>

#include "core/http/http_client.hpp"

namespace velmora::core {

// easy is fresh (newCurlEasy) and already attached to its connection cache.
HttpOutcome runHttpTransfer(CURL* easy, const Context& ctx, const HttpRequest& req,
                            const HttpHeadCallback& onHead, const HttpBodySink& sink);

}  // namespace velmora::core
