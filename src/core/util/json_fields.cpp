/*
 * Turns JSON text into a document that must be an object and reads typed members from it. Both
 * ways of parsing end in parseObjectDocument, so doc_ is an object whenever a reader runs. The
 * readers look the key up through find, return success without touching out when the value is
 * missing or null, and return a Decode error for a wrong type. Those that fill a map or list build
 * it in a local first, so an error halfway leaves the caller's container as it was.
 */
#include "core/util/json_fields.hpp"

#include <fmt/format.h>

#include <cmath>

#include "core/util/text.hpp"

namespace velmora::core {

namespace {

bool isBlank(std::string_view s) {
  for (char c : s)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
  return true;
}

// The default case stands for the signed, unsigned and floating number kinds, which error texts do
// not tell apart.
const char* typeWord(const nlohmann::ordered_json& v) {
  switch (v.type()) {
    case nlohmann::ordered_json::value_t::object:
      return "object";
    case nlohmann::ordered_json::value_t::array:
      return "array";
    case nlohmann::ordered_json::value_t::string:
      return "string";
    case nlohmann::ordered_json::value_t::boolean:
      return "bool";
    case nlohmann::ordered_json::value_t::null:
      return "null";
    default:
      return "number";
  }
}

// The library reports bad text by throwing; catching it here lets callers work with a Result
// alone.
Result<nlohmann::ordered_json> parseDocument(std::string_view text) {
  try {
    return nlohmann::ordered_json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    // Malformed text, and also a number too large for a double (out_of_range).
    return fail(Error::make(fmt::format("json: {}", e.what()), ErrorCode::Decode));
  }
}

Error notAnObject(const nlohmann::ordered_json& doc) {
  return Error::make(fmt::format("json: cannot unmarshal {} into a request object", typeWord(doc)),
                     ErrorCode::Decode);
}

}  // namespace

Error jsonTypeError(const nlohmann::ordered_json& v, std::string_view key, std::string_view want) {
  return Error::make(
      fmt::format("json: cannot unmarshal {} into field {} of type {}", typeWord(v), key, want),
      ErrorCode::Decode);
}

Result<JsonFields> JsonFields::parse(std::string_view body) {
  // Blank text has to be caught before the parser, which treats empty input as a syntax error.
  if (isBlank(body)) return JsonFields{};
  auto doc = parseDocument(body);
  if (!doc) return fail(doc.error());
  if (doc->is_null()) return JsonFields{};
  return parseObjectDocument(std::move(*doc));
}

Result<JsonFields> JsonFields::parseObject(std::string_view text) {
  auto doc = parseDocument(text);
  if (!doc) return fail(doc.error());
  return parseObjectDocument(std::move(*doc));
}

// A null document is refused here. Only parseObject lets one get this far, since parse has already
// turned null into an empty set of fields.
Result<JsonFields> JsonFields::parseObjectDocument(nlohmann::ordered_json doc) {
  if (!doc.is_object()) return fail(notAnObject(doc));
  JsonFields out;
  out.doc_ = std::move(doc);
  return out;
}

// Scans in document order and remembers the first match that differs in case, but goes on looking
// for an exact one. With members "Name", "NAME" and "name", the key "name" finds the third and
// "nAME" the first. The pointer refers into doc_, so it is valid only while this object lives and
// is not changed.
const nlohmann::ordered_json* JsonFields::find(std::string_view key) const {
  const nlohmann::ordered_json* folded = nullptr;
  for (const auto& [k, v] : doc_.items()) {
    if (k == key) return &v;
    if (!folded && equalFoldASCII(k, key)) folded = &v;
  }
  return folded;
}

// Success does not tell whether the key was present, so whatever out held before the call serves
// as the default.
Status JsonFields::text(std::string_view key, std::string& out) const {
  const auto* v = find(key);
  if (!v || v->is_null()) return {};
  if (!v->is_string()) return fail(jsonTypeError(*v, key, "string"));
  out = v->get<std::string>();
  return {};
}

Status JsonFields::integer(std::string_view key, int64_t& out) const {
  const auto* v = find(key);
  if (!v || v->is_null()) return {};
  if (v->is_number_integer()) {
    // The library stores non-negative integers as unsigned. Without this test 9223372036854775808,
    // one above INT64_MAX, would turn negative in the conversion.
    if (v->is_number_unsigned() && v->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))
      return fail(jsonTypeError(*v, key, "int"));
    out = v->get<int64_t>();
    return {};
  }
  if (v->is_number_float()) {
    // The limit of 9.2e18 lies just under 2^63, about 9.223e18, so the cast below stays in range:
    // 1e3 is read as 1000, while 1e19 is a type error.
    double d = v->get<double>();
    // 3.0 written as a float is still an integer value; 2.5 is not.
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.2e18) {
      out = static_cast<int64_t>(d);
      return {};
    }
  }
  return fail(jsonTypeError(*v, key, "int"));
}

Status JsonFields::boolean(std::string_view key, bool& out) const {
  const auto* v = find(key);
  if (!v || v->is_null()) return {};
  if (!v->is_boolean()) return fail(jsonTypeError(*v, key, "bool"));
  out = v->get<bool>();
  return {};
}

Status JsonFields::textMap(std::string_view key, std::map<std::string, std::string>& out) const {
  const auto* v = find(key);
  if (!v || v->is_null()) return {};
  if (!v->is_object()) return fail(jsonTypeError(*v, key, "map[string]string"));
  std::map<std::string, std::string> m;
  for (const auto& [k, item] : v->items()) {
    // A null item keeps its name with an empty text, whereas textList refuses a null item as a
    // wrong type.
    if (item.is_null()) {
      m[k] = "";
      continue;
    }
    // The error names the key of the whole map, not the name of the item at fault.
    if (!item.is_string()) return fail(jsonTypeError(item, key, "string"));
    m[k] = item.get<std::string>();
  }
  out = std::move(m);
  return {};
}

Status JsonFields::textList(std::string_view key, std::vector<std::string>& out) const {
  const auto* v = find(key);
  if (!v || v->is_null()) return {};
  if (!v->is_array()) return fail(jsonTypeError(*v, key, "[]string"));
  std::vector<std::string> list;
  for (const auto& item : *v) {
    if (!item.is_string()) return fail(jsonTypeError(item, key, "string"));
    list.push_back(item.get<std::string>());
  }
  out = std::move(list);
  return {};
}

Status JsonFields::object(std::string_view key, std::optional<JsonFields>& out) const {
  const auto* v = find(key);
  if (!v || v->is_null()) return {};
  if (!v->is_object()) return fail(jsonTypeError(*v, key, "object"));
  JsonFields nested;
  // The subtree is copied, so the nested fields stay usable after this object is gone.
  nested.doc_ = *v;
  out = std::move(nested);
  return {};
}

Status JsonFields::objectMap(std::string_view key, std::map<std::string, JsonFields>& out) const {
  const auto* v = find(key);
  if (!v || v->is_null()) return {};
  if (!v->is_object()) return fail(jsonTypeError(*v, key, "object"));
  std::map<std::string, JsonFields> m;
  for (const auto& [name, item] : v->items()) {
    // A null item is accepted and becomes an entry without fields, so its name still shows up in
    // the map.
    if (!item.is_object() && !item.is_null()) return fail(jsonTypeError(item, key, "object"));
    JsonFields nested;
    if (item.is_object()) nested.doc_ = item;
    m.emplace(name, std::move(nested));
  }
  out = std::move(m);
  return {};
}

}  // namespace velmora::core
