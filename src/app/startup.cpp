#include "app/startup.hpp"

#include <chrono>
#include <cstdlib>
#include <optional>

#include "app/embedded_tree.hpp"
#include "app/update/replace.hpp"
#include "app/update/updater.hpp"
#include "core/cloud/api_base.hpp"
#include "core/logging/app_dirs.hpp"
#include "core/logging/log.hpp"
#include "core/version/version.hpp"
#include "localserver/token.hpp"
#include "platform/ready_launch.hpp"
#include "platform/self_executable.hpp"

namespace velmora::app {

std::unique_ptr<RunningService> startService(StartupOptions opts) {
  // The log, the temporary-file registry and the web view's storage (the sign-in token) land
  // in these, so they are closed to other users before anything writes there.
  const core::Status privateFolders = core::createAppFolders();
  core::initLog();
  if (!privateFolders) core::Logf("应用目录设为仅本人可访问失败: {}", privateFolders.error());
  setenv("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", "--disable-background-timer-throttling", 1);
  core::applyAPIBaseFromEnvironment();
  core::setVersions(core::readManifestVersion(embeddedManifest()));
  // Set only when a previous version started us and waits for our word.
  const std::optional<int> readyPipe = platform::takeReadyPipe(update::kReadyPipeVariable);
  if (auto exe = platform::runningExecutablePath())
    update::cleanupUpdateLeftovers(update::systemFileLayer(), *exe, readyPipe.has_value());

  auto svc = std::make_unique<RunningService>();
  auto listener = localserver::Listen(opts.portBase, opts.attempts);
  if (!listener) {
    core::Logf("致命：本地服务端口不可用: {}", listener.error());
    return nullptr;
  }
  svc->listener = std::move(*listener);
  svc->port = svc->listener.port;

  auto token = localserver::ResolveToken();
  if (!token) {
    core::Logf("致命：生成鉴权 token 失败: {}", token.error());
    return nullptr;
  }
  svc->token = *token;

  auto dist = embeddedTree().subtree("frontend/dist");
  if (!dist) {
    core::Logf("致命：内嵌静态资源异常: {}", "open frontend/dist: file does not exist");
    return nullptr;
  }

  localserver::ServerOptions so;
  so.token = svc->token;
  so.dist = std::move(*dist);
  so.shellIdentifier = shellIdentifier;
  if (opts.extraMethods) so.extra = opts.extraMethods();
  so.windowSecret = opts.windowSecret;
  svc->server = localserver::Server::New(std::move(so));

  RunningService* raw = svc.get();
  svc->serving = std::thread([raw] {
    auto st = raw->server->serve(raw->listener);
    core::Logf("本地 HTTP 服务退出: {}",
               st ? std::string("http: Server closed") : st.error().message());
  });
  core::Logf("本地服务启动：地址=http://127.0.0.1:{}", svc->port);
  // The listener accepts from here on (connections wait in its backlog).
  if (readyPipe) platform::sendReady(*readyPipe);
  return svc;
}

void waitUntilServing(RunningService&) {
  // The listener accepts from the moment Listen returns: connections made
  // before the serving thread starts wait in its backlog.
}

}  // namespace velmora::app
