/*
 * Turns a Response into bytes for a socket. The framing is chosen first, the head is written to
 * match it, and the body follows whole or piece by piece through a BodyWriter. serializeReply and
 * writeReply take the same steps to the head, so both describe a reply alike. The result of
 * writeReply decides whether the connection may carry another request.
 */
#include "localserver/reply_writer.hpp"

#include <fmt/format.h>

#include <boost/beast/http/status.hpp>

#include "core/util/text.hpp"
#include "platform/socket_io.hpp"

namespace velmora::localserver {

namespace {

enum class Framing { None, Length, Chunked, UntilClose };

bool bodiless(int status) {
  return (status >= 100 && status < 200) || status == 204 || status == 304;
}

// A stream of declared length 500 is framed by Length; with no length it is Chunked, or UntilClose
// for a reader without HTTP/1.1. The status is tested first, so a 204 has no body even when a
// stream is set.
Framing framingOf(const Response& res, const ReplyFraming& f) {
  if (bodiless(res.status)) return Framing::None;
  if (res.stream && !res.streamLength) return f.http11 ? Framing::Chunked : Framing::UntilClose;
  return Framing::Length;
}

std::string headText(const Response& res, const ReplyFraming& f, Framing framing, bool keepAlive) {
  std::string out = fmt::format("HTTP/1.1 {} {}\r\n", res.status,
                                std::string_view(boost::beast::http::obsolete_reason(
                                    static_cast<boost::beast::http::status>(res.status))));
  for (const auto& [k, v] : res.headers) {
    std::string name = core::asciiLower(k);
    // Both fields are written below from the chosen framing; a copy from the handler could
    // contradict it.
    if (name == "content-length" || name == "transfer-encoding") continue;
    if (name == "connection" && !keepAlive) continue;
    out.append(k).append(": ").append(v).append("\r\n");
  }
  switch (framing) {
    case Framing::Length: {
      // A HEAD reply with an empty body and a Content-Length header of 500 declares 500, where the
      // body size alone would give 0.
      uint64_t length = res.stream ? *res.streamLength : res.body.size();
      // A reply to HEAD may carry the length its body would have had.
      if (f.headRequest && !res.stream && res.body.empty() && res.headers.count("Content-Length"))
        length = std::strtoull(res.headers.find("Content-Length")->second.c_str(), nullptr, 10);
      out += fmt::format("Content-Length: {}\r\n", length);
      break;
    }
    case Framing::Chunked:
      if (!f.headRequest) out += "Transfer-Encoding: chunked\r\n";
      break;
    case Framing::None:
    case Framing::UntilClose:
      break;
  }
  if (!keepAlive) out += "Connection: close\r\n";
  out += "\r\n";
  return out;
}

// Keeps the first failure: a piece may have gone out in part, so later writes return false without
// touching the socket.
class SocketBodyWriter : public BodyWriter {
 public:
  SocketBodyWriter(int fd, bool chunked, std::chrono::milliseconds stall)
      : fd_(fd), chunked_(chunked), stall_(stall) {}

  bool write(std::string_view bytes) override {
    if (failed_) return false;
    if (bytes.empty()) return true;  // an empty chunk would end the body
    // A piece of 26 bytes goes out as "1a", a line break, the bytes and another line break.
    bool ok = chunked_ ? platform::sendAll(
                             fd_, {fmt::format("{:x}\r\n", bytes.size()), bytes, "\r\n"}, stall_)
                       : platform::sendAll(fd_, {bytes}, stall_);
    // Counts body bytes without chunk framing, so the sum can be held against the declared length.
    if (ok) sent_ += bytes.size();
    failed_ = !ok;
    return ok;
  }
  bool peerGone() override {
    return failed_ || platform::peerClosed(fd_, std::chrono::milliseconds(0));
  }
  uint64_t sent() const { return sent_; }
  bool failed() const { return failed_; }

 private:
  int fd_;
  bool chunked_;
  std::chrono::milliseconds stall_;
  uint64_t sent_ = 0;
  bool failed_ = false;
};

}  // namespace

std::string serializeReply(const Response& res, const ReplyFraming& f) {
  Framing framing = framingOf(res, f);
  bool keep = f.keepAlive && framing != Framing::UntilClose;
  std::string out = headText(res, f, framing, keep);
  if (!f.headRequest && framing == Framing::Length && !res.stream) out += res.body;
  return out;
}

bool writeReply(int fd, Response& res, const ReplyFraming& f, std::chrono::milliseconds stall) {
  Framing framing = framingOf(res, f);
  bool keep = f.keepAlive && framing != Framing::UntilClose;
  std::string head = headText(res, f, framing, keep);
  const bool sendBody = !f.headRequest && framing != Framing::None;
  if (!res.stream) {
    std::string_view body = sendBody ? std::string_view(res.body) : std::string_view();
    return platform::sendAll(fd, {head, body}, stall) && keep;
  }
  if (!platform::sendAll(fd, {head}, stall)) return false;
  if (!sendBody) return keep;
  SocketBodyWriter writer(fd, framing == Framing::Chunked, stall);
  bool complete = res.stream(writer) && !writer.failed();
  if (!complete) return false;
  // With 500 declared and 480 sent, the reader would take the next reply's first bytes for the
  // rest, so the connection is given up.
  if (framing == Framing::Length) return writer.sent() == *res.streamLength && keep;
  // The zero chunk is sent only after a complete stream; without it the reader can tell that the
  // body was cut short.
  if (framing == Framing::Chunked) return platform::sendAll(fd, {"0\r\n\r\n"}, stall) && keep;
  return false;  // the end of the body is the end of the connection
}

}  // namespace velmora::localserver
