#pragma once
// Putting a Response on the wire: the status line, headers and framing
// (declared length, chunked, or until close), and streamed bodies.
#include <chrono>
#include <string>

#include "localserver/http_message.hpp"

namespace velmora::localserver {

struct ReplyFraming {
  bool headRequest = false;  // headers only, with the length the body would have
  bool http11 = true;        // chunked framing is understood
  bool keepAlive = true;     // otherwise "Connection: close"
};

// The whole reply as bytes (a streamed body is not included).
std::string serializeReply(const Response& res, const ReplyFraming& framing);

// Writes the reply to the connected socket fd, running a streamed body to
// its end. True when the reply went out whole and the connection can carry
// another request.
bool writeReply(int fd, Response& res, const ReplyFraming& framing,
                std::chrono::milliseconds writeStall);

}  // namespace velmora::localserver
