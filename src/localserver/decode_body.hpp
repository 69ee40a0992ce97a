#pragma once
// Reading a local method's JSON body into its fields. Keys match without
// regard to letter case (an exact match wins); unknown keys are ignored; a
// value of the wrong JSON type, or malformed JSON, is an error. A blank body
// leaves every field empty.
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors/error.hpp"

namespace velmora::localserver {

class BodyFields {
 public:
  static core::Result<BodyFields> parse(std::string_view body);

  // Each returns an error for a value of the wrong type; a missing key or a
  // JSON null leaves out unchanged.
  core::Status text(std::string_view key, std::string& out) const;
  core::Status integer(std::string_view key, int64_t& out) const;
  core::Status boolean(std::string_view key, bool& out) const;
  core::Status textMap(std::string_view key, std::map<std::string, std::string>& out) const;
  core::Status textList(std::string_view key, std::vector<std::string>& out) const;

 private:
  const nlohmann::ordered_json* find(std::string_view key) const;
  nlohmann::ordered_json doc_ = nlohmann::ordered_json::object();
};

}  // namespace velmora::localserver
