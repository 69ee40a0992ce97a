#pragma once
// One download attempt of a toolchain archive, resuming from what the
// staged file already holds. Every failure carries the retry kind that tells
// the installer what to try next.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "core/context/context.hpp"
#include "core/errors/error.hpp"
#include "core/http/http_client.hpp"

namespace velmora::core {

struct RuntimeHttpLimits {
  // TCP set-up and TLS handshake, 10 s each; libcurl counts the two together.
  std::chrono::milliseconds connect{20'000};
  // Each response's headers, counted from the request (and each redirect).
  std::chrono::milliseconds headers{15'000};
  // The longest silence between two pieces of the body.
  std::chrono::milliseconds stall{60'000};
};

// The toolchain's own client and connection cache: no proxy, no decoding,
// no limit on the whole transfer.
class RuntimeHttp {
 public:
  explicit RuntimeHttp(RuntimeHttpLimits limits = {}) : limits_(limits) {}
  const HttpClient& client() const { return client_; }
  const RuntimeHttpLimits& limits() const { return limits_; }

 private:
  HttpClient client_;
  RuntimeHttpLimits limits_;
};

inline constexpr size_t kRuntimeReadBlock = 256 * 1024;

// (bytes held, including a resumed part; expected total or 0 when unknown)
using RuntimeProgress = std::function<void(uint64_t held, uint64_t total)>;

// Appends the rest of url's body to gz (a 200 answer starts it over). The
// error is a dlError: source-fatal for a 4xx answer, fatal for a cancelled
// token, a local file failure or what classifyNetErr calls fatal, retryable
// otherwise.
Status downloadRuntimeOnce(const RuntimeHttp& http, const Context& token, const std::string& url,
                           const std::filesystem::path& gz, const RuntimeProgress& progress);

}  // namespace velmora::core
