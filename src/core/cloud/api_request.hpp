#pragma once
// The host's own calls to the cloud (the release check).
#include <string>
#include <string_view>

#include "core/context/context.hpp"
#include "core/errors/error.hpp"

namespace velmora::core {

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
