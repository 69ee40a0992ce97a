#pragma once
// What one HTTP exchange asks for. The client adds nothing on its own beyond
// Host, Content-Length and (by the decoding rule) Accept-Encoding: the
// fields sent are exactly those listed here.
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/http/header_set.hpp"

namespace velmora::core {

struct TransferLimits {
  std::chrono::milliseconds whole{0};    // from start to the end of the body; 0: none
  std::chrono::milliseconds headers{0};  // from the start, and again after each followed
                                         // redirect, until a response's headers are complete;
                                         // 0: none
  std::chrono::milliseconds connect{0};  // each connection attempt, TLS handshake included;
                                         // 0: libcurl's own (300 s)
  std::chrono::milliseconds stall{0};    // once the headers are in, the longest wait for the
                                         // next body bytes; 0: none
};

struct RedirectRule {
  bool follow = true;
  int maxCount = 10;
};

enum class Decoding {
  None,          // no Accept-Encoding of our own; the body arrives as sent
  Gzip,          // ask for gzip and hand on the decoded body
  AnySupported,  // ask for every encoding libcurl can decode and decode it
};

struct ByteRange {
  int64_t first = 0;
  int64_t last = -1;  // -1: to the end
};

// Only http and https are ever fetched, on the first request and after
// redirects; the proxy comes from the usual environment variables unless
// environmentProxy is off.
struct HttpRequest {
  std::string method = "GET";
  std::string url;
  // Sent as given and in this order; an empty value is sent empty.
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<ByteRange> range;  // adds "Range: bytes=first-last"
  TransferLimits limits;
  RedirectRule redirects;
  Decoding decoding = Decoding::None;
  // Uploaded as it is; the request must outlive the exchange.
  std::string body;
  // More body than this ends the exchange as too large, after the first
  // maxBodyBytes bytes have gone to the sink.
  uint64_t maxBodyBytes = std::numeric_limits<uint64_t>::max();
  // libcurl's receive buffer (the largest piece the sink gets); 0: its default.
  size_t receiveBufferSize = 0;
  // false: connect directly whatever http_proxy and the like say.
  bool environmentProxy = true;

  void addHeaders(const HeaderSet& set) {
    for (const auto& [name, value] : set.all()) headers.emplace_back(name, value);
  }
};

}  // namespace velmora::core
