#pragma once
// The HTTP client shared by every probe and transfer of every download
// task: one connection cache, redirects followed, proxy from
// the environment, a whole-request limit, and cancellation that stops a
// request at once (even while it waits for a silent server).
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/context/context.hpp"
#include "core/errors/error.hpp"
#include "core/http/header_set.hpp"

namespace velmora::core {

inline constexpr std::chrono::milliseconds kDlWholeRequestLimit = std::chrono::minutes(30);
inline constexpr size_t kDlCopyBufferSize = 32 * 1024;

struct DlHttpRequest {
  bool head = false;  // HEAD, else GET
  std::string url;
  HeaderSet headers;
  std::chrono::milliseconds wholeRequestLimit = kDlWholeRequestLimit;
};

// What the final response (after redirects) said.
struct DlHttpResponse {
  int status = 0;
  int64_t contentLength = -1;               // -1 unknown, also when the body arrives gzip-decoded
  std::optional<std::string> acceptRanges;  // first value
};

// Called once when the final response's headers are known; false ends the
// request without reading the body (the response is still returned).
using DlOnResponse = std::function<bool(const DlHttpResponse&)>;
// Called for each piece of the body; an error ends the request and is
// returned as it is.
using DlOnBody = std::function<Status(const char* data, size_t size)>;

// Sends the request bound to ctx. Transport failures come back as errors
// with their codes (time-outs, resolution); a done ctx gives ctx's error.
Result<DlHttpResponse> dlHTTPDo(const Context& ctx, const DlHttpRequest& req,
                                const DlOnResponse& onResponse = {}, const DlOnBody& onBody = {});

// Closes the kept-alive connections of the shared client; requests running
// now finish on theirs.
void dlCloseIdleConnections();

}  // namespace velmora::core
