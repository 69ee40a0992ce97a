#include "localserver/methods_video.hpp"

#include "core/util/json_fields.hpp"

namespace velmora::localserver {

void addVideoMethods(MethodTable& table, core::Client& client) {
  core::VideoEngine& video = client.video();
  table["ProbeVideoFile"] = withBodyFields([&video](const BodyFields& f) -> core::Result<Payload> {
    std::string path;
    if (auto st = f.text("path", path); !st) return core::fail(st.error());
    auto meta = video.ProbeVideoFile(path);
    if (!meta) return core::fail(meta.error());
    return core::toJSON(*meta);
  });
  table["ProcessVideoFile"] =
      withBodyFields([&video](const BodyFields& f) -> core::Result<Payload> {
        std::string reqJSON;
        if (auto st = f.text("req_json", reqJSON); !st) return core::fail(st.error());
        auto r = video.ProcessVideoFile(reqJSON);
        if (!r) return core::fail(r.error());
        Payload out = Payload::object();
        out["status"] = r->Status;
        out["output"] = r->Output;
        return out;
      });
  table["CancelProcessVideo"] =
      withBodyFields([&video](const BodyFields& f) -> core::Result<Payload> {
        std::string id;
        if (auto st = f.text("id", id); !st) return core::fail(st.error());
        video.CancelProcessVideo(id);
        return Payload(nullptr);
      });
  table["FissionVideo"] = withBodyFields([&video](const BodyFields& f) -> core::Result<Payload> {
    std::string reqJSON;
    if (auto st = f.text("req_json", reqJSON); !st) return core::fail(st.error());
    auto r = video.FissionVideo(reqJSON);
    if (!r) return core::fail(r.error());
    Payload out = Payload::object();
    out["status"] = r->Status;
    out["outputs"] = r->Outputs;
    Payload manifest = Payload::array();
    for (const auto& v : r->Manifest) {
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
  });
}

}  // namespace velmora::localserver
