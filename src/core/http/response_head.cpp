#include "core/http/response_head.hpp"

#include "core/util/text.hpp"

namespace velmora::core {

namespace {

// Three digits standing alone after the version; 0 for anything else (a
// sign, a longer number, a leading zero, a word), which then completes no block.
int statusOf(std::string_view statusLine) {
  size_t sp = statusLine.find(' ');
  if (sp == std::string_view::npos) return 0;
  std::string_view rest = trimSpace(statusLine.substr(sp + 1));
  if (rest.size() < 3 || (rest.size() > 3 && rest[3] != ' ' && rest[3] != '\t')) return 0;
  int code = 0;
  for (char c : rest.substr(0, 3)) {
    if (c < '0' || c > '9') return 0;
    code = code * 10 + (c - '0');
  }
  return code >= 100 ? code : 0;
}

}  // namespace

ResponseHeadParser::Completed ResponseHeadParser::feed(std::string_view line) {
  if (finalDone_) return Completed::Nothing;  // trailers
  if (startsWithFoldASCII(line, "HTTP/")) {
    status_ = statusOf(line);
    headers_.fields.clear();
    return Completed::Nothing;
  }
  if (trimSpace(line).empty()) {
    if (status_ == 0) return Completed::Nothing;
    if (status_ < 200) return Completed::Interim;
    // libcurl follows any 3xx that names a Location when told to follow.
    if (follow_ && status_ >= 300 && status_ < 400 && headers_.first("Location"))
      return Completed::Redirect;
    finalDone_ = true;
    return Completed::Final;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !headers_.fields.empty()) {
    // An obsolete folded continuation of the previous field.
    std::string& value = headers_.fields.back().second;
    value += ' ';
    value += trimSpace(line);
    return Completed::Nothing;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return Completed::Nothing;
  headers_.fields.emplace_back(std::string(trimSpace(line.substr(0, colon))),
                               std::string(trimSpace(line.substr(colon + 1))));
  return Completed::Nothing;
}

}  // namespace velmora::core
