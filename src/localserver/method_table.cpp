/*
 * Builds the table that maps method names to handlers. Each group of methods adds its own entries
 * to the same map, and the caller's extras go in last. Handlers keep hold of the client or its
 * video engine, so the client must outlive the table and its copies.
 */
#include "localserver/method_table.hpp"

#include "core/logging/open_location.hpp"
#include "core/util/json_fields.hpp"
#include "core/version/version.hpp"
#include "localserver/methods_download.hpp"
#include "localserver/methods_media.hpp"
#include "localserver/methods_runtime.hpp"
#include "localserver/methods_video.hpp"

namespace velmora::localserver {

namespace {

// Turns an outcome without a value into a handler's answer: the error, or a null payload on
// success.
core::Result<Payload> nullOr(const core::Status& st) {
  if (!st) return core::fail(st.error());
  return Payload(nullptr);
}

}  // namespace

MethodTable localRoutes(core::Client& client, const MethodTable& extra) {
  MethodTable t;
  t["OpenFileLocation"] = withBodyFields([](const BodyFields& f) -> core::Result<Payload> {
    std::string path;
    if (auto st = f.text("path", path); !st) return core::fail(st.error());
    return nullOr(core::OpenFileLocation(path));
  });
  // The body is ignored here, so even one that is not JSON is accepted.
  t["OpenLogDir"] = [](const std::string&) -> core::Result<Payload> {
    return nullOr(core::OpenLogDir());
  };
  t["GetAppVersion"] = [](const std::string&) -> core::Result<Payload> {
    return Payload(core::displayVersion());
  };
  addDownloadMethods(t, client);
  addMediaMethods(t, client);
  addRuntimeMethods(t, client);
  addVideoMethods(t, client);
  // Assignment overwrites, so running this after the groups is what lets an extra win.
  for (const auto& [name, h] : extra) t[name] = h;
  return t;
}

}  // namespace velmora::localserver
