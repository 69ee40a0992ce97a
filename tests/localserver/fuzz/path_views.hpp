#pragma once
// What a server upstream of the proxy may make of a request path: escapes
// decoded (broken ones kept as they stand, or dropped as lenient decoders
// do), "\" read as "/", and dot segments removed. A forwarded path must stay
// inside the proxied trees in every one of these readings.
#include <string>
#include <string_view>
#include <vector>

namespace velmora::fuzzing {

enum class BrokenEscape { Keep, Drop };

inline int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Valid escapes decoded; a broken one is kept, or its "%" and at most one
// hex digit after it are dropped.
inline std::string lenientDecode(std::string_view path, BrokenEscape broken) {
  std::string out;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '%') {
      out += path[i];
      continue;
    }
    if (i + 2 < path.size() && hexDigit(path[i + 1]) >= 0 && hexDigit(path[i + 2]) >= 0) {
      out += static_cast<char>(hexDigit(path[i + 1]) * 16 + hexDigit(path[i + 2]));
      i += 2;
    } else if (broken == BrokenEscape::Keep) {
      out += '%';
    } else if (i + 1 < path.size() && hexDigit(path[i + 1]) >= 0) {
      ++i;
    }
  }
  return out;
}

inline std::string backslashesAsSlashes(std::string path) {
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

// RFC 3986, 5.2.4.
inline std::string removeDotSegments(std::string_view in) {
  std::string out;
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.remove_prefix(3);
    } else if (in.starts_with("./")) {
      in.remove_prefix(2);
    } else if (in.starts_with("/./")) {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../") || in == "/..") {
      in = in.size() == 3 ? std::string_view("/") : in.substr(3);
      size_t slash = out.rfind('/');
      out.resize(slash == std::string::npos ? 0 : slash);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      size_t next = in.find('/', in.front() == '/' ? 1 : 0);
      if (next == std::string_view::npos) next = in.size();
      out.append(in.substr(0, next));
      in.remove_prefix(next);
    }
  }
  return out;
}

inline bool insideProxiedTrees(std::string_view path) {
  return path.starts_with("/api/") || path.starts_with("/uploads/");
}

// The path as a lenient server would resolve it, one reading per way of
// treating broken escapes.
inline std::vector<std::string> upstreamReadings(std::string_view path) {
  std::vector<std::string> out;
  for (BrokenEscape how : {BrokenEscape::Keep, BrokenEscape::Drop})
    out.push_back(removeDotSegments(backslashesAsSlashes(lenientDecode(path, how))));
  return out;
}

}  // namespace velmora::fuzzing
