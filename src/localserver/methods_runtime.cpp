/*
 * Adds the methods that report on, install and check the video runtime, and cancel its
 * installation. Each handler forwards to the client through a captured pointer, so the client must
 * outlive the table. The two that take no fields ignore the body altogether.
 */
#include "localserver/methods_runtime.hpp"

namespace velmora::localserver {

void addRuntimeMethods(MethodTable& table, core::Client& client) {
  core::Client* c = &client;
  table["VideoRuntimeStatus"] = [c](const std::string&) -> core::Result<Payload> {
    Payload reply = Payload::object();
    reply["ready"] = c->VideoRuntimeStatus();
    return reply;
  };
  table["InstallVideoRuntime"] = withBodyFields([c](const BodyFields& f) -> core::Result<Payload> {
    std::string config;
    if (auto st = f.text("config_json", config); !st) return core::fail(st.error());
    // The configuration is itself JSON text carried in a string field; it is handed on undecoded,
    // and an error from the client becomes the method's error.
    if (auto st = c->InstallVideoRuntime(config); !st) return core::fail(st.error());
    return Payload(nullptr);
  });
  table["VideoRuntimeUpdateNeeded"] =
      withBodyFields([c](const BodyFields& f) -> core::Result<Payload> {
        std::string config;
        if (auto st = f.text("config_json", config); !st) return core::fail(st.error());
        core::RuntimeUpdateCheck check = c->VideoRuntimeUpdateNeeded(config);
        Payload reply = Payload::object();
        reply["installed"] = check.installed;
        reply["update"] = check.update;
        return reply;
      });
  table["CancelInstallVideoRuntime"] = [c](const std::string&) -> core::Result<Payload> {
    // No id is taken: the call names no particular installation, and the answer is null in any
    // case.
    c->CancelInstallVideoRuntime();
    return Payload(nullptr);
  };
}

}  // namespace velmora::localserver
