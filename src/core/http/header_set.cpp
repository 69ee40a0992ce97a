#include "core/http/header_set.hpp"

#include <algorithm>
#include <array>

namespace velmora::core {

namespace {

constexpr std::array<std::string_view, 11> kHopByHopHeaders{
    "host", "content-length", "connection", "keep-alive",          "transfer-encoding", "upgrade",
    "te",   "trailer",        "expect",     "proxy-authorization", "proxy-authenticate"};

std::string_view trimSpace(std::string_view s) {
  auto isSpace = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

bool hasLineBreak(std::string_view s) {
  return s.find_first_of("\r\n") != std::string_view::npos;
}

}  // namespace

std::string canonicalHeaderKey(std::string_view name) {
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
    else if (!upper && c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
    upper = (c == '-');
  }
  return out;
}

void HeaderSet::set(std::string_view name, std::string value) {
  values_[canonicalHeaderKey(name)] = std::move(value);
}

const std::string* HeaderSet::get(std::string_view name) const {
  auto it = values_.find(canonicalHeaderKey(name));
  return it == values_.end() ? nullptr : &it->second;
}

void HeaderSet::remove(std::string_view name) {
  values_.erase(canonicalHeaderKey(name));
}

std::vector<std::string> HeaderSet::lines() const {
  std::vector<std::string> out;
  out.reserve(values_.size());
  for (const auto& [k, v] : values_) out.push_back(k + ": " + v);
  return out;
}

void setSafeRequestHeaders(HeaderSet& request, const std::map<std::string, std::string>& headers) {
  for (const auto& [rawName, value] : headers) {
    std::string_view name = trimSpace(rawName);
    if (name.empty()) continue;
    std::string lowered(name);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (std::find(kHopByHopHeaders.begin(), kHopByHopHeaders.end(), lowered) !=
        kHopByHopHeaders.end())
      continue;
    if (hasLineBreak(name) || hasLineBreak(value)) continue;
    request.set(name, value);
  }
}

}  // namespace velmora::core
