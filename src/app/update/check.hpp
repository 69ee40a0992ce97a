#pragma once
// ShellCheckForUpdate: asks the cloud for the latest release.
#include <string>
#include <string_view>

#include "core/errors/error.hpp"
#include "localserver/json_text.hpp"

namespace velmora::app::update {

inline constexpr const char* kVersionPath = "/api/client/version";

// GET base + kVersionPath without a token; the reply's data as
// {current, download_url, force_update, has_update, latest, notes}.
core::Result<localserver::Payload> checkForUpdate(const std::string& base,
                                                  std::string_view fullVersion,
                                                  std::string_view displayVersion);

}  // namespace velmora::app::update
