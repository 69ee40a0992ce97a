/*
 * Adds the video methods and decodes their job requests. A job arrives in two layers: the body is
 * a JSON object whose "req_json" string holds the request as JSON text of its own. The outer layer
 * is decoded by withBodyFields, the inner one by the decode functions, and only a fully decoded
 * request reaches the video engine. The engine's result is then rebuilt as a payload field by
 * field.
 */
#include "localserver/methods_video.hpp"

#include <initializer_list>
#include <optional>

#include "core/util/json_fields.hpp"
#include "core/util/text.hpp"

namespace velmora::localserver {

namespace {

core::Result<BodyFields> requestObject(std::string_view text) {
  // A JSON null counts as a request with no fields, so each field keeps its default. Trimming lets
  // " null " with surrounding spaces match too.
  if (core::trimSpace(text) == "null") return BodyFields{};
  return BodyFields::parseObject(text);
}

core::Status readPrefetch(const BodyFields& f, std::optional<core::VideoFileMeta>& out) {
  const auto* v = f.value("prefetch");
  // A missing or null "prefetch" is no error and leaves out unset, which keeps it distinct from
  // metadata that was sent. Anything else must be an object.
  if (!v || v->is_null()) return {};
  if (!v->is_object()) return core::fail(core::jsonTypeError(*v, "prefetch", "VideoFileMeta"));
  auto m = core::videoFileMetaFromJSON(*v);
  if (!m) return core::fail(m.error());
  // Assigned only after decoding has succeeded, so a failure never leaves half-read metadata
  // behind.
  out = *m;
  return {};
}

core::Status firstFailure(std::initializer_list<core::Status> all) {
  // Picks the earliest failure in list order. The statuses were all computed before the call, so
  // this chooses which error is reported and does not stop later reads.
  for (const core::Status& st : all)
    if (!st) return st;
  return {};
}

// The fields both job requests have.
template <class Job>
core::Status readJob(const BodyFields& f, Job& r) {
  // Every read runs even after one has failed, so r may be partly filled when an error comes back;
  // the decode functions then drop it. If both "id" and "crf" have the wrong type, the error is
  // about "id".
  return firstFailure({f.text("id", r.ID), f.text("input", r.Input),
                       f.text("output_dir", r.OutputDir), f.text("file_mode", r.FileMode),
                       f.integer("scale_min", r.ScaleMin), f.integer("scale_max", r.ScaleMax),
                       f.text("pad_mode", r.PadMode), f.boolean("bitrate_boost", r.BitrateBoost),
                       f.text("bitrate_mode", r.BitrateMode), f.integer("crf", r.CRF),
                       f.integer("bitrate_k", r.BitrateK), readPrefetch(f, r.Prefetch)});
}

// The request text inside the body's "req_json".
template <class Decode>
core::Result<Payload> withRequest(const BodyFields& body, Decode decode) {
  std::string reqJSON;
  if (auto st = body.text("req_json", reqJSON); !st) return core::fail(st.error());
  // The decode callback does the whole rest of the job, from parsing the text to running the
  // engine, and its result is returned unchanged.
  return decode(reqJSON);
}

Payload processReply(const core::ProcessResult& r) {
  Payload out = Payload::object();
  out["status"] = r.Status;
  out["output"] = r.Output;
  return out;
}

Payload fissionReply(const core::FissionVideoResult& r) {
  Payload out = Payload::object();
  out["status"] = r.Status;
  out["outputs"] = r.Outputs;
  // Starting from an explicit array makes an empty manifest come out as [] rather than null.
  Payload manifest = Payload::array();
  for (const auto& v : r.Manifest) {
    Payload e = Payload::object();
    e["name"] = v.Name;
    e["path"] = v.Path;
    e["size"] = v.Size;
    e["sha256"] = v.Sha256;
    e["differs"] = v.Differs;
    manifest.push_back(std::move(e));
  }
  out["manifest"] = std::move(manifest);
  return out;
}

}  // namespace

core::Result<core::ProcessVideoRequest> decodeProcessVideoRequest(std::string_view reqJSON) {
  auto doc = requestObject(reqJSON);
  if (!doc) return core::fail(doc.error());
  const BodyFields& f = *doc;
  core::ProcessVideoRequest r;
  // The shared fields come first in the list, so an error in one of them is reported ahead of one
  // in "noise_seed".
  core::Status st = firstFailure({readJob(f, r), f.integer("noise_seed", r.NoiseSeed)});
  if (!st) return core::fail(st.error());
  return r;
}

core::Result<core::FissionVideoRequest> decodeFissionVideoRequest(std::string_view reqJSON) {
  auto doc = requestObject(reqJSON);
  if (!doc) return core::fail(doc.error());
  const BodyFields& f = *doc;
  core::FissionVideoRequest r;
  core::Status st =
      firstFailure({readJob(f, r), f.text("mode", r.Mode), f.integer("count", r.Count)});
  if (!st) return core::fail(st.error());
  return r;
}

void addVideoMethods(MethodTable& table, core::Client& client) {
  // The handlers capture this reference, so the engine must stay in place for as long as the table
  // is used.
  core::VideoEngine& video = client.video();
  table["ProbeVideoFile"] = withBodyFields([&video](const BodyFields& f) -> core::Result<Payload> {
    std::string path;
    if (auto st = f.text("path", path); !st) return core::fail(st.error());
    auto meta = video.ProbeVideoFile(path);
    if (!meta) return core::fail(meta.error());
    return core::toJSON(*meta);
  });
  table["ProcessVideoFile"] = withBodyFields([&video](const BodyFields& f) {
    return withRequest(f, [&video](const std::string& text) -> core::Result<Payload> {
      auto req = decodeProcessVideoRequest(text);
      if (!req) return core::fail(req.error());
      // Runs within the handler: the reply is built from the returned result, so the request is
      // answered only once this call has come back.
      auto r = video.ProcessVideoFile(*req);
      if (!r) return core::fail(r.error());
      return processReply(*r);
    });
  });
  table["CancelProcessVideo"] =
      withBodyFields([&video](const BodyFields& f) -> core::Result<Payload> {
        std::string id;
        if (auto st = f.text("id", id); !st) return core::fail(st.error());
        // The id is the only link to a job; the answer is null whether or not one matched.
        video.CancelProcessVideo(id);
        return Payload(nullptr);
      });
  table["FissionVideo"] = withBodyFields([&video](const BodyFields& f) {
    return withRequest(f, [&video](const std::string& text) -> core::Result<Payload> {
      auto req = decodeFissionVideoRequest(text);
      if (!req) return core::fail(req.error());
      auto r = video.FissionVideo(*req);
      if (!r) return core::fail(r.error());
      return fissionReply(*r);
    });
  });
}

}  // namespace velmora::localserver
