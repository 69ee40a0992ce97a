#pragma once
// The host's own calls to the cloud (the release check).
#include <string>
#include <string_view>

#include "core/context/context.hpp"
#include "core/errors/error.hpp"
#include "core/http/http_client.hpp"

namespace velmora::core {

// The client of every call to the cloud, the pages' proxied ones included:
// one connection cache for the cloud.
HttpClient& cloudHTTPClient();

// Sends method path (joined to the built-in API base) with an optional JSON
// body and sign-in token; returns the reply body whatever the status.
Result<std::string> APIRequestCtx(const Context& ctx, std::string_view method,
                                  std::string_view path, std::string_view body,
                                  std::string_view token);

// Same, against an explicit base (tests).
Result<std::string> apiRequestTo(const std::string& base, const Context& ctx,
                                 std::string_view method, std::string_view path,
                                 std::string_view body, std::string_view token);

}  // namespace velmora::core
