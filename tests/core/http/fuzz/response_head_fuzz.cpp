// The response-head reader over the header lines of an exchange. Input: one
// byte whose lowest bit says whether redirects are followed, then the lines
// as libcurl hands them over (each up to and with its line feed).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/http/response_head.hpp"
#include "support/fuzz/fuzz_target.hpp"

using velmora::core::ResponseHeadParser;
using velmora::fuzzing::broken;
using velmora::fuzzing::expect;
using Completed = ResponseHeadParser::Completed;

namespace {

// Each piece keeps its line feed, and a last piece without one is kept as it is, so "a\nb" gives
// "a\n" and "b". Put together, the pieces are the input again, and none of them is empty.
std::vector<std::string_view> linesOf(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t lf = text.find('\n', start);
    size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

bool blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// A status the reader took must be the three digits after the version word,
// standing alone: not a sign, not part of a longer number.
void expectStatusFrom(std::string_view line, int status) {
  // Zero means that the reader took no status from this line, which is right for a line with no
  // proper number.
  if (status == 0) return;
  expect(status >= 100 && status <= 999, "a status is three digits", line);
  size_t at = line.find(' ');
  expect(at != std::string_view::npos, "a status comes after the version", line);
  while (at < line.size() && blank(line[at])) ++at;
  // Comparing the digits as text catches a sign or a shifted start. The check after it catches
  // longer numbers: for 2000 the first three digits fit 200, but a further digit follows.
  const std::string digits = std::to_string(status);
  expect(line.substr(at, 3) == digits, "the status is the number the line starts with", line);
  expect(at + 3 == line.size() || blank(line[at + 3]), "the status ends where its digits end",
         line);
}

// Two readers count as equal when their status and their list of fields agree.
bool sameHeaders(const ResponseHeadParser& a, const ResponseHeadParser& b) {
  return a.status() == b.status() && a.headers().fields == b.headers().fields;
}

}  // namespace

std::vector<std::string> velmora::fuzzing::seeds() {
  // The seeds cover interim blocks, redirects followed and not followed, trailers, folded lines
  // and malformed statuses. The seed starting with a zero byte gives its length, because the byte
  // would otherwise end the string at once.
  return {
      std::string("\x01") + "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nX-A:  b \r\n\r\n",
      std::string("\x01") +
          "HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n",
      std::string("\x01") +
          "HTTP/1.1 302 Found\r\nLocation: /b\r\n\r\nHTTP/2 200\r\nx-b: 1\r\n\r\n",
      std::string("\x00", 1) + "HTTP/1.1 301 Moved\r\nLocation: /b\r\n\r\n",
      std::string("\x01") + "HTTP/1.1 200 OK\r\nA: 1\r\n\r\nTrailer-Field: t\r\n\r\n",
      std::string("\x01") + "HTTP/1.1 200 OK\r\nX-Long: a\r\n  folded\r\n\tmore\r\n\r\n",
      std::string("\x01") + "HTTP/1.1 -12 Odd\r\nA: 1\r\n\r\nHTTP/1.1 200 OK\r\n\r\n",
      std::string("\x01") + "HTTP/1.1 2000 Long\r\n\r\n",
      std::string("\x01") + "HTTP/1.1 OK 200\r\n\r\n",
      std::string("\x01") +
          "HTTP/1.1 103 Early Hints\r\nLink: </a.css>\r\n\r\nHTTP/1.1 200 OK\r\n"
          "Content-Length: 0010\r\n\r\n",
  };
}

// One pass feeds every line and checks each answer as it comes. Two more checks then compare
// results: the final block read by a fresh reader must give the same head, and lines after that
// block must change nothing.
void velmora::fuzzing::check(std::string_view input) {
  if (input.empty()) return;
  const bool follow = input[0] & 1;
  const std::string_view text = input.substr(1);
  const std::vector<std::string_view> lines = linesOf(text);

  ResponseHeadParser parser(follow);
  size_t blockStart = 0;  // the latest status line
  // The number of lines serves as "no final block", since no line has that index.
  size_t finalAt = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    // Setting bit 0x20 turns a capital letter into its small one, so HTTP/ and http/ both start a
    // new block.
    if (line.size() >= 5 && (line[0] | 0x20) == 'h' && (line[1] | 0x20) == 't' &&
        (line[2] | 0x20) == 't' && (line[3] | 0x20) == 'p' && line[4] == '/')
      blockStart = i;
    const Completed done = parser.feed(line);
    const int status = parser.status();
    // This runs after every line, so a status left over from an earlier block shows up as soon as
    // a new status line is read.
    expectStatusFrom(lines[blockStart], status);
    switch (done) {
      case Completed::Nothing:
        break;
      case Completed::Interim:
        expect(status >= 100 && status < 200, "only a 1xx block is interim", line);
        break;
      // All three conditions are needed. Without following, or without a Location, a 3xx answer is
      // the final one.
      case Completed::Redirect:
        expect(follow && status >= 300 && status < 400 && parser.headers().first("Location"),
               "only a followed 3xx with a Location is a redirect");
        break;
      case Completed::Final:
        expect(status >= 200, "a final status is 200 or more");
        expect(parser.finalDone(), "the reader knows its final block is done");
        finalAt = i;
        break;
    }
    if (done == Completed::Final) break;
  }
  // Input may stop in the middle of a block. The reader must not claim to be done then, and there
  // is no final head to compare.
  if (finalAt == lines.size()) {
    expect(!parser.finalDone(), "no final block without a blank line ending it");
    return;
  }

  // Blocks before the final one leave nothing behind: the final block read on
  // its own gives the same status and fields.
  ResponseHeadParser alone(follow);
  // The replay starts at the last status line and ends with the line that completed the block, so
  // the fresh reader sees nothing of the interim or redirect blocks before it.
  Completed last = Completed::Nothing;
  for (size_t i = blockStart; i <= finalAt; ++i) last = alone.feed(lines[i]);
  expect(last == Completed::Final, "the final block alone is final");
  if (!sameHeaders(alone, parser))
    broken("the final block alone gives the same status and fields", lines[blockStart]);

  // Whatever follows the final block (trailers) changes nothing.
  const ResponseHeadParser atFinal = parser;
  for (size_t i = finalAt + 1; i < lines.size(); ++i)
    expect(parser.feed(lines[i]) == Completed::Nothing, "a trailer line completes nothing",
           lines[i]);
  expect(sameHeaders(atFinal, parser) && parser.finalDone(), "trailers change nothing");

  // The length is read after the trailers, so a Content-Length among them must not have counted
  // either.
  const int64_t length = parser.headers().contentLength();
  expect(length >= -1, "a content length is a size or -1");
  if (length >= 0) {
    // A length of zero or more needs a field behind it made of digits and blanks alone, so a sign
    // such as in "-5" or "+5" may not yield a size.
    const std::string* field = parser.headers().first("Content-Length");
    expect(field && field->find_first_not_of("0123456789 \t") == std::string::npos,
           "a content length is read from digits only", field ? *field : "");
  }
  return;
}
