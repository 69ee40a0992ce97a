/*
 * Keeps outgoing request headers under one spelling per name, so lookups, replacement and removal
 * ignore the caller's letter case. The set's operations turn the name into a canonical key before
 * touching the map. The filter at the end feeds outside headers through the same path after
 * dropping unsuitable ones.
 */
#include "core/http/header_set.hpp"

#include <algorithm>
#include <array>

#include "core/util/text.hpp"

namespace velmora::core {

namespace {

// Kept in lower case, because the filter compares against a lowered name.
constexpr std::array<std::string_view, 11> kHopByHopHeaders{
    "host", "content-length", "connection", "keep-alive",          "transfer-encoding", "upgrade",
    "te",   "trailer",        "expect",     "proxy-authorization", "proxy-authenticate"};

bool hasLineBreak(std::string_view s) {
  return s.find_first_of("\r\n") != std::string_view::npos;
}

}  // namespace

// Changes ASCII letters only: "x-API-key" becomes "X-Api-Key".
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

// The pointer refers into the map, so removing that entry invalidates it.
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

// Spellings that differ only in case collapse to one entry, and the later in map order wins:
// "referer" replaces "Referer".
void setSafeRequestHeaders(HeaderSet& request, const std::map<std::string, std::string>& headers) {
  for (const auto& [rawName, value] : headers) {
    std::string_view name = trimSpace(rawName);
    if (name.empty()) continue;
    std::string lowered = asciiLower(name);
    if (std::find(kHopByHopHeaders.begin(), kHopByHopHeaders.end(), lowered) !=
        kHopByHopHeaders.end())
      continue;
    if (hasLineBreak(name) || hasLineBreak(value)) continue;
    request.set(name, value);
  }
}

}  // namespace velmora::core
