#pragma once
// Reads the header lines of an exchange as they arrive and keeps the block
// of the final response: interim (1xx) blocks and redirects that will be
// followed are discarded, and so are trailers after the final block.
#include <string_view>

#include "core/http/http_headers.hpp"

namespace velmora::core {

class ResponseHeadParser {
 public:
  enum class Completed { Nothing, Interim, Redirect, Final };

  explicit ResponseHeadParser(bool followRedirects) : follow_(followRedirects) {}

  // One line as received, line ending included ("HTTP/1.1 200 OK\r\n",
  // "Name: value\r\n", "\r\n"). Says which kind of block the line ended.
  Completed feed(std::string_view line);

  // The status of the latest status line (0 before any).
  int status() const { return status_; }
  // The fields of the block being read, or of the final one once it is done.
  const HttpHeaders& headers() const { return headers_; }
  bool finalDone() const { return finalDone_; }

 private:
  bool follow_;
  bool finalDone_ = false;
  int status_ = 0;
  HttpHeaders headers_;
};

}  // namespace velmora::core
