#include "app/update/check.hpp"

#include <nlohmann/json.hpp>

#include "core/cloud/api_request.hpp"
#include "core/logging/log.hpp"
#include "core/util/text.hpp"
#include "core/version/compare.hpp"

namespace velmora::app::update {

namespace {

std::string textOf(const nlohmann::json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool boolOf(const nlohmann::json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_boolean() && it->get<bool>();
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
  auto doc = nlohmann::json::parse(*reply, nullptr, /*allow_exceptions=*/false);
  // Members of the wrong type fail like text that is not JSON; a missing code reads as 0.
  const bool shaped = !doc.is_discarded() && doc.is_object() &&
                      (!doc.contains("code") || doc["code"].is_number_integer()) &&
                      (!doc.contains("msg") || doc["msg"].is_string()) &&
                      (!doc.contains("data") || doc["data"].is_object() || doc["data"].is_null());
  if (!shaped) {
    const char* what = doc.is_discarded() ? "invalid JSON" : "unexpected reply shape";
    core::Logf("检查更新失败：版本信息解析异常 错误={}", what);
    return core::fail(core::Error::make("解析版本信息失败", core::ErrorCode::Decode));
  }
  const int64_t code = doc.contains("code") ? doc["code"].get<int64_t>() : 0;
  const std::string msg = textOf(doc, "msg");
  if (code != 200) {
    core::Logf("检查更新失败：服务端返回 code={} msg={}", code, msg);
    return core::fail(core::Error::make(msg));
  }
  const nlohmann::json data =
      doc.contains("data") && doc["data"].is_object() ? doc["data"] : nlohmann::json::object();
  const std::string latest(core::trimSpace(textOf(data, "version")));
  const bool force = boolOf(data, "force_update");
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
