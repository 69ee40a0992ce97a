#pragma once
// Outgoing request headers: one value per canonical name.
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::core {

// "content-type" → "Content-Type": first letter and each letter after a
// hyphen upper case, the rest lower case.
std::string canonicalHeaderKey(std::string_view name);

class HeaderSet {
 public:
  // Replaces any value under the same (canonical) name.
  void set(std::string_view name, std::string value);
  const std::string* get(std::string_view name) const;
  bool has(std::string_view name) const { return get(name) != nullptr; }
  void remove(std::string_view name);
  const std::map<std::string, std::string>& all() const { return values_; }
  // "Name: value" lines, as libcurl takes them.
  std::vector<std::string> lines() const;

 private:
  std::map<std::string, std::string> values_;
};

// Copies caller-supplied headers, skipping blank names, connection-level
// names and anything holding a line break.
void setSafeRequestHeaders(HeaderSet& request, const std::map<std::string, std::string>& headers);

}  // namespace velmora::core
