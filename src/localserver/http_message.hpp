#pragma once
// The loopback service's own view of one HTTP exchange: what the front door
// read, and what a route answers. Routes never see the server library.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::localserver {

struct CaseInsensitiveLess {
  bool operator()(std::string_view a, std::string_view b) const;
  using is_transparent = void;
};

// Header fields in arrival order per name; names compare without case.
using Headers = std::multimap<std::string, std::string, CaseInsensitiveLess>;

struct Request {
  std::string method;  // as sent, e.g. "GET"
  std::string target;  // the request target as sent, e.g. "/api/x?y=1"
  std::string path;    // the target's path, percent-decoded
  Headers headers;
  std::string body;
  std::string remoteAddr;  // e.g. "127.0.0.1"
  int remotePort = 0;
  // True once the page has closed or reset its connection; does not wait.
  // Set by the front door for the request's own thread.
  std::function<bool()> peerGone = [] { return false; };

  bool hasHeader(std::string_view name) const { return headers.find(name) != headers.end(); }
  // The first value of the header, or "".
  std::string header(std::string_view name) const;
  // The target's path as sent (no query), and the query without "?".
  std::string rawPath() const;
  std::string rawQuery() const;
};

// Where a streamed reply goes, piece by piece.
class BodyWriter {
 public:
  virtual ~BodyWriter() = default;
  // Sends the bytes at once; false when the connection is gone.
  virtual bool write(std::string_view bytes) = 0;
  // True once the page has closed or reset its connection. Does not wait.
  virtual bool peerGone() = 0;
};

struct Response {
  int status = 200;
  Headers headers;
  std::string body;
  // A streamed body: the front door writes the status and headers, then
  // calls stream once on the request's own thread. With streamLength the
  // reply declares that length, otherwise it is sent chunked. stream returns
  // false when the reply broke off (the connection is then cut, so the page
  // sees a failed request rather than a short one).
  std::function<bool(BodyWriter&)> stream;
  std::optional<uint64_t> streamLength;

  void setHeader(std::string name, std::string value);
  void setContent(std::string bytes, std::string contentType);
};

// Percent-decodes text; nothing when an escape is malformed.
std::optional<std::string> percentDecode(std::string_view text);

}  // namespace velmora::localserver
