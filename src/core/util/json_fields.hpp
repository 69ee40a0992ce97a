#pragma once
// Reading a JSON object into typed fields, the way local methods read their
// bodies and the cloud's configurations are read: keys match without regard
// to letter case (an exact match wins); unknown keys are ignored; a value of
// the wrong JSON type, or malformed JSON, is an error.
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors/error.hpp"

namespace velmora::core {

// "json: cannot unmarshal <type> into field <key> of type <want>".
Error jsonTypeError(const nlohmann::ordered_json& v, std::string_view key, std::string_view want);

class JsonFields {
 public:
  // A request body: a blank body or JSON null leaves every field empty.
  static Result<JsonFields> parse(std::string_view body);
  // A document that must be one JSON object.
  static Result<JsonFields> parseObject(std::string_view text);

  // Each returns an error for a value of the wrong type; a missing key or a
  // JSON null leaves out unchanged.
  Status text(std::string_view key, std::string& out) const;
  Status integer(std::string_view key, int64_t& out) const;
  Status boolean(std::string_view key, bool& out) const;
  Status textMap(std::string_view key, std::map<std::string, std::string>& out) const;
  Status textList(std::string_view key, std::vector<std::string>& out) const;
  // A nested object; its members are read by the same rules.
  Status object(std::string_view key, std::optional<JsonFields>& out) const;
  // The raw value under key (same matching), or nullptr.
  const nlohmann::ordered_json* value(std::string_view key) const { return find(key); }
  // An object of objects keyed by names of the data (looked up exactly by
  // the caller); each value is read by the same rules.
  Status objectMap(std::string_view key, std::map<std::string, JsonFields>& out) const;

 private:
  static Result<JsonFields> parseObjectDocument(nlohmann::ordered_json doc);
  const nlohmann::ordered_json* find(std::string_view key) const;
  nlohmann::ordered_json doc_ = nlohmann::ordered_json::object();
};

}  // namespace velmora::core
