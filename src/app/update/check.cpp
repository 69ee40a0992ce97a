/*
 * Asks the cloud's version endpoint for the latest release and turns the reply into the payload
 * the page shows. The reply passes three gates in order: the request itself, the shape of the
 * JSON, and the code inside it, which must be 200. The later reads rely on the shape check having
 * run, and a failure at any gate is logged and returned as an error. Absent or null release data
 * is not a failure; it reads as no update.
 */
#include "app/update/check.hpp"

#include <nlohmann/json.hpp>
#include <span>

#include "core/cloud/api_request.hpp"
#include "core/logging/log.hpp"
#include "core/util/text.hpp"
#include "core/version/compare.hpp"

namespace velmora::app::update {

namespace {

using json = nlohmann::json;

// Looks the key up with find because indexing a const object with an absent key is undefined in
// nlohmann::json. Absent, null and non-text members all give an empty string.
std::string textOf(const json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool boolOf(const json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_boolean() && it->get<bool>();
}

struct Member {
  const char* key;
  json::value_t type;  // number_integer stands for any integer
  bool nullable;
};

// The parser stores a non-negative number such as 200 as number_unsigned, so comparing the types
// directly would refuse a normal code. is_number_integer accepts both kinds.
bool hasType(const json& v, json::value_t type) {
  return type == json::value_t::number_integer ? v.is_number_integer() : v.type() == type;
}

// What makes the reply other than the version reply, or "" when nothing does.
// Members of the wrong type fail like text that is not JSON; a missing member
// reads as empty (a missing code as 0), and so does a null one where allowed.
std::string shapeFault(const json& doc) {
  // A discarded value is what the parser returns for bad text when exceptions are off. It is
  // tested first so that the log tells bad JSON from a reply of another type.
  if (doc.is_discarded()) return "invalid JSON";
  if (!doc.is_object()) return "reply is not an object";
  static const Member top[] = {{"code", json::value_t::number_integer, false},
                               {"msg", json::value_t::string, false},
                               {"data", json::value_t::object, true}};
  static const Member data[] = {{"version", json::value_t::string, true},
                                {"download_url", json::value_t::string, true},
                                {"force_update", json::value_t::boolean, true},
                                {"notes", json::value_t::string, true}};
  auto misfit = [](const json& obj, std::span<const Member> members,
                   std::string_view prefix) -> std::string {
    // Walks the expected members and not the reply's, so extra members are ignored. The first
    // misfit is named: a data.version sent as 3 gives "data.version is number".
    for (const Member& m : members) {
      auto it = obj.find(m.key);
      if (it == obj.end() || (m.nullable && it->is_null()) || hasType(*it, m.type)) continue;
      return fmt::format("{}{} is {}", prefix, m.key, it->type_name());
    }
    return "";
  };
  if (std::string fault = misfit(doc, top, ""); !fault.empty()) return fault;
  auto it = doc.find("data");
  // The inner members are checked only when data is an object; null or absent data has passed the
  // top check and has no members to test.
  return it != doc.end() && it->is_object() ? misfit(*it, data, "data.") : "";
}

}  // namespace

core::Result<localserver::Payload> checkForUpdate(const std::string& base,
                                                  std::string_view fullVersion,
                                                  std::string_view displayVersion) {
  auto reply = core::apiRequestTo(base, core::Context::background(), "GET", kVersionPath, "", "");
  if (!reply) {
    core::Logf("检查更新失败：版本接口请求异常 错误={}", reply.error());
    return core::fail(reply.error());
  }
  auto doc = json::parse(*reply, nullptr, /*allow_exceptions=*/false);
  if (std::string fault = shapeFault(doc); !fault.empty()) {
    core::Logf("检查更新失败：版本信息解析异常 错误={}", fault);
    return core::fail(core::Error::make("解析版本信息失败", core::ErrorCode::Decode));
  }
  // The shape check guarantees an integer here if the member exists. An absent code becomes 0 and
  // so fails the test for 200.
  const int64_t code = doc.contains("code") ? doc["code"].get<int64_t>() : 0;
  const std::string msg = textOf(doc, "msg");
  if (code != 200) {
    core::Logf("检查更新失败：服务端返回 code={} msg={}", code, msg);
    // The server's own message becomes the error text, and is empty when the reply carried none.
    return core::fail(core::Error::make(msg));
  }
  // An empty object stands in for absent or null data, so the reads below fall back to empty text
  // and false.
  const json data = doc.contains("data") && doc["data"].is_object() ? doc["data"] : json::object();
  const std::string latest(core::trimSpace(textOf(data, "version")));
  const bool force = boolOf(data, "force_update");
  // Compares against fullVersion; displayVersion is only logged and returned. Only a result of 1
  // counts, so an equal or older release is no update, nor is an empty version.
  const bool hasUpdate = !latest.empty() && core::compareVersion(latest, fullVersion) == 1;
  core::Logf("检查更新：当前={} 最新={} 有更新={} 强制={}", displayVersion, latest, hasUpdate,
             force);

  localserver::Payload out = localserver::Payload::object();
  out["current"] = std::string(displayVersion);
  out["download_url"] = textOf(data, "download_url");
  out["force_update"] = force;
  out["has_update"] = hasUpdate;
  out["latest"] = latest;
  out["notes"] = textOf(data, "notes");
  return out;
}

}  // namespace velmora::app::update
