#include "localserver/methods_media.hpp"

#include "core/media/probe_local.hpp"
#include "core/media/probe_remote.hpp"
#include "core/media/share_link.hpp"
#include "core/util/json_fields.hpp"

namespace velmora::localserver {

void addMediaMethods(MethodTable& table, core::Client&) {
  table["ProbeVideoMeta"] = withBodyFields([](const BodyFields& f) -> core::Result<Payload> {
    std::string url;
    std::map<std::string, std::string> headers;
    if (auto st = f.text("url", url); !st) return core::fail(st.error());
    if (auto st = f.textMap("headers", headers); !st) return core::fail(st.error());
    core::RemoteVideoMeta m = core::ProbeVideoMeta(url, headers);
    Payload out = Payload::object();
    out["width"] = m.width;
    out["height"] = m.height;
    out["size"] = m.size;
    return out;
  });
  table["ProbeLocalVideoMeta"] = withBodyFields([](const BodyFields& f) -> core::Result<Payload> {
    std::string path;
    if (auto st = f.text("path", path); !st) return core::fail(st.error());
    core::LocalVideoMeta m = core::ProbeLocalVideoMeta(path);
    Payload out = Payload::object();
    out["width"] = m.width;
    out["height"] = m.height;
    out["size"] = m.size;
    out["duration_ms"] = m.durationMs;
    return out;
  });
  table["FetchAwemeID"] = withBodyFields([](const BodyFields& f) -> core::Result<Payload> {
    std::string link;
    if (auto st = f.text("share_url", link); !st) return core::fail(st.error());
    return Payload(core::FetchAwemeID(link));
  });
}

}  // namespace velmora::localserver
