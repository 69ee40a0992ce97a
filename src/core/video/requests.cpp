#include "core/video/requests.hpp"

#include <nlohmann/json.hpp>

#include "core/util/json_fields.hpp"
#include "core/util/text.hpp"

namespace velmora::core {

namespace {

using Json = nlohmann::ordered_json;

// A request object; JSON null is an empty request, as for method bodies.
Result<JsonFields> parseRequest(std::string_view text) {
  if (trimSpace(text) == "null") return JsonFields{};
  return JsonFields::parseObject(text);
}

Status readMeta(const JsonFields& f, std::string_view key, std::optional<VideoFileMeta>& out) {
  const Json* v = f.value(key);
  if (!v || v->is_null()) return {};
  if (!v->is_object()) return fail(jsonTypeError(*v, key, "VideoFileMeta"));
  auto m = videoFileMetaFromJSON(*v);
  if (!m) return fail(m.error());
  out = *m;
  return {};
}

Status firstFailure(std::initializer_list<Status> all) {
  for (const Status& st : all)
    if (!st) return st;
  return {};
}

}  // namespace

Result<ProcessVideoRequest> parseProcessVideoRequest(std::string_view reqJSON) {
  auto doc = parseRequest(reqJSON);
  if (!doc) return fail(doc.error());
  const JsonFields& f = *doc;
  ProcessVideoRequest r;
  Status st = firstFailure(
      {f.text("id", r.ID), f.text("input", r.Input), f.text("output_dir", r.OutputDir),
       f.text("file_mode", r.FileMode), f.integer("scale_min", r.ScaleMin),
       f.integer("scale_max", r.ScaleMax), f.text("pad_mode", r.PadMode),
       f.boolean("bitrate_boost", r.BitrateBoost), f.text("bitrate_mode", r.BitrateMode),
       f.integer("crf", r.CRF), f.integer("bitrate_k", r.BitrateK),
       f.integer("noise_seed", r.NoiseSeed), readMeta(f, "prefetch", r.Prefetch)});
  if (!st) return fail(st.error());
  return r;
}

Result<FissionVideoRequest> parseFissionVideoRequest(std::string_view reqJSON) {
  auto doc = parseRequest(reqJSON);
  if (!doc) return fail(doc.error());
  const JsonFields& f = *doc;
  FissionVideoRequest r;
  Status st = firstFailure(
      {f.text("id", r.ID), f.text("input", r.Input), f.text("output_dir", r.OutputDir),
       f.text("file_mode", r.FileMode), f.text("mode", r.Mode), f.integer("count", r.Count),
       f.integer("scale_min", r.ScaleMin), f.integer("scale_max", r.ScaleMax),
       f.text("pad_mode", r.PadMode), f.boolean("bitrate_boost", r.BitrateBoost),
       f.text("bitrate_mode", r.BitrateMode), f.integer("crf", r.CRF),
       f.integer("bitrate_k", r.BitrateK), readMeta(f, "prefetch", r.Prefetch)});
  if (!st) return fail(st.error());
  return r;
}

bool needsSourceBitrate(std::string_view bitrateMode, bool bitrateBoost) {
  if (bitrateMode.empty() || bitrateMode == "follow") return true;
  return bitrateBoost;
}

}  // namespace velmora::core
