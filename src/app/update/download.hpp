#pragma once
// Fetching a release's statement and the release itself, each redirect held
// to the same address rule.
#include <chrono>
#include <functional>
#include <string>

#include "app/update/release_statement.hpp"
#include "app/update/update_url.hpp"
#include "core/errors/error.hpp"
#include "core/http/http_client.hpp"

namespace velmora::app::update {

struct FetchLimits {
  std::chrono::milliseconds statementWhole{30'000};
  std::chrono::milliseconds connect{30'000};
  // No byte for this long (before the headers or within the body) fails the download.
  std::chrono::milliseconds silence{60'000};
  int maxRedirects = 10;
};

// The statement text at statementAddress(url); the refusals carry the user's text.
core::Result<std::string> fetchStatement(const core::HttpClient& client, const std::string& url,
                                         AddressRule rule, const FetchLimits& limits);

// libcurl's receive buffer for the release: its 16 KiB default costs a wake-up
// per 16 KiB, which on a busy machine shows in the throughput.
inline constexpr size_t kReleaseReadBlock = 256 * 1024;

// Called with the bytes received so far, from the download's thread.
using ProgressFn = std::function<void(uint64_t received, uint64_t total)>;

// The release body, exactly the signed size and digest; nothing is written to disk.
core::Result<std::string> downloadRelease(const core::HttpClient& client, const std::string& url,
                                          AddressRule rule, const ReleaseStatement& statement,
                                          const FetchLimits& limits, const ProgressFn& progress);

// Resolves a Location value against the address it came from.
std::string resolveLocation(const std::string& base, const std::string& location);

}  // namespace velmora::app::update
