/*
 * Reads typed fields from a JSON request body. parse keeps the object, and the getters look up
 * their key through find. A missing or null field is a success that leaves out as it was, so
 * callers put their defaults there first. A value of the wrong type gives a Decode error and
 * leaves out untouched as well.
 */
#include "localserver/decode_body.hpp"

#include <fmt/format.h>

#include <cmath>

#include "core/util/text.hpp"

namespace velmora::localserver {

namespace {

bool isBlank(std::string_view s) {
  for (char c : s)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
  return true;
}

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

core::Error typeError(const nlohmann::ordered_json& v, std::string_view key,
                      std::string_view want) {
  return core::Error::make(
      fmt::format("json: cannot unmarshal {} into field {} of type {}", typeWord(v), key, want),
      core::ErrorCode::Decode);
}

}  // namespace

core::Result<BodyFields> BodyFields::parse(std::string_view body) {
  BodyFields out;
  // A blank body counts as a request without fields, as does a JSON null below; an array or a bare
  // value is refused.
  if (isBlank(body)) return out;
  nlohmann::ordered_json doc;
  try {
    doc = nlohmann::ordered_json::parse(body);
  } catch (const nlohmann::json::parse_error& e) {
    return core::fail(
        core::Error::make(fmt::format("json: {}", e.what()), core::ErrorCode::Decode));
  }
  if (doc.is_null()) return out;
  if (!doc.is_object())
    return core::fail(core::Error::make(
        fmt::format("json: cannot unmarshal {} into a request object", typeWord(doc)),
        core::ErrorCode::Decode));
  out.doc_ = std::move(doc);
  return out;
}

const nlohmann::ordered_json* BodyFields::find(std::string_view key) const {
  // An exact key wins wherever it stands, else the first one equal but for ASCII case. Looking for
  // "id", {"ID":1,"id":2} gives 2 and {"ID":1,"Id":3} gives 1. The pointer leads into doc_, so it
  // must not outlive this object.
  const nlohmann::ordered_json* folded = nullptr;
  for (const auto& [k, v] : doc_.items()) {
    if (k == key) return &v;
    if (!folded && core::equalFoldASCII(k, key)) folded = &v;
  }
  return folded;
}

core::Status BodyFields::text(std::string_view key, std::string& out) const {
  const auto* v = find(key);
  if (!v || v->is_null()) return {};
  if (!v->is_string()) return core::fail(typeError(*v, key, "string"));
  out = v->get<std::string>();
  return {};
}

core::Status BodyFields::integer(std::string_view key, int64_t& out) const {
  const auto* v = find(key);
  if (!v || v->is_null()) return {};
  if (v->is_number_integer()) {
    // Above INT64_MAX the conversion would not keep the value, so 9223372036854775808 is refused.
    if (v->is_number_unsigned() && v->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))
      return core::fail(typeError(*v, key, "int"));
    out = v->get<int64_t>();
    return {};
  }
  if (v->is_number_float()) {
    double d = v->get<double>();
    // 3.0 written as a float is still an integer value; 2.5 is not.
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.2e18) {
      // The cast is defined only for values that fit: the 9.2e18 bound lies just below 2^63, about
      // 9.22e18, so 1e19 never gets here.
      out = static_cast<int64_t>(d);
      return {};
    }
  }
  return core::fail(typeError(*v, key, "int"));
}

core::Status BodyFields::boolean(std::string_view key, bool& out) const {
  const auto* v = find(key);
  if (!v || v->is_null()) return {};
  if (!v->is_boolean()) return core::fail(typeError(*v, key, "bool"));
  out = v->get<bool>();
  return {};
}

core::Status BodyFields::textMap(std::string_view key,
                                 std::map<std::string, std::string>& out) const {
  const auto* v = find(key);
  if (!v || v->is_null()) return {};
  if (!v->is_object()) return core::fail(typeError(*v, key, "map[string]string"));
  // Filled aside and moved at the end, so a bad entry halfway leaves out unchanged; on success the
  // old contents are replaced, not merged.
  std::map<std::string, std::string> m;
  for (const auto& [k, item] : v->items()) {
    if (item.is_null()) {
      m[k] = "";
      continue;
    }
    if (!item.is_string()) return core::fail(typeError(item, key, "string"));
    m[k] = item.get<std::string>();
  }
  out = std::move(m);
  return {};
}

core::Status BodyFields::textList(std::string_view key, std::vector<std::string>& out) const {
  const auto* v = find(key);
  if (!v || v->is_null()) return {};
  if (!v->is_array()) return core::fail(typeError(*v, key, "[]string"));
  std::vector<std::string> list;
  for (const auto& item : *v) {
    // A null item fails the whole list, whereas textMap turns a null value into empty text.
    if (!item.is_string()) return core::fail(typeError(item, key, "string"));
    list.push_back(item.get<std::string>());
  }
  out = std::move(list);
  return {};
}

}  // namespace velmora::localserver
