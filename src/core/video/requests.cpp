#include "core/video/requests.hpp"

#include <cmath>
#include <nlohmann/json.hpp>

#include "core/util/text.hpp"

namespace velmora::core {

namespace {

using Json = nlohmann::ordered_json;

const char* typeWord(const Json& v) {
  switch (v.type()) {
    case Json::value_t::object:
      return "object";
    case Json::value_t::array:
      return "array";
    case Json::value_t::string:
      return "string";
    case Json::value_t::boolean:
      return "bool";
    case Json::value_t::null:
      return "null";
    default:
      return "number";
  }
}

Error typeError(const Json& v, std::string_view key, std::string_view want) {
  return Error::make(
      fmt::format("json: cannot unmarshal {} into field {} of type {}", typeWord(v), key, want),
      ErrorCode::Decode);
}

class Fields {
 public:
  explicit Fields(const Json& doc) : doc_(doc) {}

  const Json* find(std::string_view key) const {
    const Json* folded = nullptr;
    for (const auto& [k, v] : doc_.items()) {
      if (k == key) return &v;
      if (!folded && equalFoldASCII(k, key)) folded = &v;
    }
    return folded;
  }

  Status text(std::string_view key, std::string& out) const {
    const Json* v = find(key);
    if (!v || v->is_null()) return {};
    if (!v->is_string()) return fail(typeError(*v, key, "string"));
    out = v->get<std::string>();
    return {};
  }

  Status integer(std::string_view key, int64_t& out) const {
    const Json* v = find(key);
    if (!v || v->is_null()) return {};
    if (v->is_number_integer()) {
      if (v->is_number_unsigned() && v->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))
        return fail(typeError(*v, key, "int"));
      out = v->get<int64_t>();
      return {};
    }
    if (v->is_number_float()) {
      double d = v->get<double>();
      if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.2e18) {
        out = static_cast<int64_t>(d);
        return {};
      }
    }
    return fail(typeError(*v, key, "int"));
  }

  Status boolean(std::string_view key, bool& out) const {
    const Json* v = find(key);
    if (!v || v->is_null()) return {};
    if (!v->is_boolean()) return fail(typeError(*v, key, "bool"));
    out = v->get<bool>();
    return {};
  }

  Status meta(std::string_view key, std::optional<VideoFileMeta>& out) const {
    const Json* v = find(key);
    if (!v || v->is_null()) return {};
    if (!v->is_object()) return fail(typeError(*v, key, "VideoFileMeta"));
    auto m = videoFileMetaFromJSON(*v);
    if (!m) return fail(m.error());
    out = *m;
    return {};
  }

 private:
  const Json& doc_;
};

Result<Json> parseObject(std::string_view text) {
  Json doc;
  try {
    doc = Json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    return fail(Error::make(fmt::format("json: {}", e.what()), ErrorCode::Decode));
  }
  if (doc.is_null()) return Json::object();
  if (!doc.is_object())
    return fail(
        Error::make(fmt::format("json: cannot unmarshal {} into a request object", typeWord(doc)),
                    ErrorCode::Decode));
  return doc;
}

Status firstFailure(std::initializer_list<Status> all) {
  for (const Status& st : all)
    if (!st) return st;
  return {};
}

}  // namespace

Result<ProcessVideoRequest> parseProcessVideoRequest(std::string_view reqJSON) {
  auto doc = parseObject(reqJSON);
  if (!doc) return fail(doc.error());
  Fields f(*doc);
  ProcessVideoRequest r;
  Status st = firstFailure(
      {f.text("id", r.ID), f.text("input", r.Input), f.text("output_dir", r.OutputDir),
       f.text("file_mode", r.FileMode), f.integer("scale_min", r.ScaleMin),
       f.integer("scale_max", r.ScaleMax), f.text("pad_mode", r.PadMode),
       f.boolean("bitrate_boost", r.BitrateBoost), f.text("bitrate_mode", r.BitrateMode),
       f.integer("crf", r.CRF), f.integer("bitrate_k", r.BitrateK),
       f.integer("noise_seed", r.NoiseSeed), f.meta("prefetch", r.Prefetch)});
  if (!st) return fail(st.error());
  return r;
}

Result<FissionVideoRequest> parseFissionVideoRequest(std::string_view reqJSON) {
  auto doc = parseObject(reqJSON);
  if (!doc) return fail(doc.error());
  Fields f(*doc);
  FissionVideoRequest r;
  Status st = firstFailure(
      {f.text("id", r.ID), f.text("input", r.Input), f.text("output_dir", r.OutputDir),
       f.text("file_mode", r.FileMode), f.text("mode", r.Mode), f.integer("count", r.Count),
       f.integer("scale_min", r.ScaleMin), f.integer("scale_max", r.ScaleMax),
       f.text("pad_mode", r.PadMode), f.boolean("bitrate_boost", r.BitrateBoost),
       f.text("bitrate_mode", r.BitrateMode), f.integer("crf", r.CRF),
       f.integer("bitrate_k", r.BitrateK), f.meta("prefetch", r.Prefetch)});
  if (!st) return fail(st.error());
  return r;
}

bool needsSourceBitrate(std::string_view bitrateMode, bool bitrateBoost) {
  if (bitrateMode.empty() || bitrateMode == "follow") return true;
  return bitrateBoost;
}

}  // namespace velmora::core
