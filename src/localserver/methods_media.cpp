#include "localserver/methods_media.hpp"

#include <string>
#include <vector>

#include "core/media/probe_local.hpp"
#include "core/media/probe_remote.hpp"
#include "core/media/share_link.hpp"
#include "core/util/json_fields.hpp"

namespace velmora::localserver {

namespace {

Payload localMetaPayload(const std::string& path) {
  core::LocalVideoMeta m = core::ProbeLocalVideoMeta(path);
  Payload out = Payload::object();
  out["width"] = m.width;
  out["height"] = m.height;
  out["size"] = m.size;
  out["duration_ms"] = m.durationMs;
  // Says that width and height are the displayed picture's, and how the
  // stored one is turned.
  out["rotation"] = m.rotation;
  return out;
}

}  // namespace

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
    return localMetaPayload(path);
  });
  // The processing page reads its files a hundred at a time: one request and one outcome for the
  // lot costs the page far less than a request and an outcome per file.
  table["ProbeLocalVideoMetaList"] =
      withBodyFields([](const BodyFields& f) -> core::Result<Payload> {
        std::vector<std::string> paths;
        if (auto st = f.textList("paths", paths); !st) return core::fail(st.error());
        if (paths.size() > kMaxProbeListPaths)
          return core::fail(
              core::Error::make("一次最多读取 " + std::to_string(kMaxProbeListPaths) + " 个文件"));
        Payload out = Payload::array();
        for (const auto& path : paths) out.push_back(localMetaPayload(path));
        return out;
      });
  table["FetchAwemeID"] = withBodyFields([](const BodyFields& f) -> core::Result<Payload> {
    std::string link;
    if (auto st = f.text("share_url", link); !st) return core::fail(st.error());
    return Payload(core::FetchAwemeID(link));
  });
}

}  // namespace velmora::localserver
