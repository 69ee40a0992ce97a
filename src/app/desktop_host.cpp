/*
 * Wires the local service, the self-update and the window together around one App, then blocks in
 * the window loop. The order matters: the secret store and the updater go into the App before the
 * service starts, because the shell methods are built from it. The port, origin and event sink
 * exist only once the service runs, so the window options and the updater's events come after. The
 * shell pointer is filled last, by the window's start-up hook. Objects that the service can still
 * reach after the window closes are static or deliberately released.
 */
#include "app/desktop_host.hpp"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/app_state.hpp"
#include "app/close_confirm.hpp"
#include "app/file_drop.hpp"
#include "app/shell_routes.hpp"
#include "app/startup.hpp"
#include "app/update/updater.hpp"
#include "app/window_routing.hpp"
#include "app/window_settings.hpp"
#include "app/window_shell.hpp"
#include "core/cloud/api_base.hpp"
#include "core/logging/app_dirs.hpp"
#include "core/logging/log.hpp"
#include "core/version/version.hpp"
#include "localserver/server.hpp"
#include "localserver/token.hpp"

#ifndef VELMORA_UPDATE_PUBLIC_KEY
#error "VELMORA_UPDATE_PUBLIC_KEY is a build setting (empty: no self-update)"
#endif

namespace velmora::app {

namespace {

// Block leaves the switch and shares the final return, so a value that no case names is refused
// too.
platform::Navigation toPlatform(NavigationVerdict v) {
  switch (v) {
    case NavigationVerdict::Allow:
      return platform::Navigation::Allow;
    case NavigationVerdict::OpenInBrowser:
      return platform::Navigation::OpenInBrowser;
    case NavigationVerdict::Block:
      break;
  }
  return platform::Navigation::Block;
}

// A folder start-up made private, or empty (the web view's default) without one.
std::string webViewFolder(const core::Result<std::filesystem::path>& appFolder) {
  return appFolder ? (*appFolder / "webview").string() : std::string();
}

}  // namespace

int runDesktopHost(DesktopHostOptions options) {
  // One per process, shared by the window's hooks and the shell methods.
  static App theApp;
  static std::unique_ptr<platform::SecretStore> systemSecrets;
  if (options.secrets) {
    theApp.secrets = options.secrets;
  } else {
    // A locked keyring asks the user for its password first, which takes a person's time;
    // a desktop without a secret service fails at once.
    systemSecrets = platform::systemSecretStore(std::chrono::seconds(30));
    theApp.secrets = systemSecrets.get();
  }
  update::UpdaterSettings updates;
  updates.publicKey = update::keyFromSetting(VELMORA_UPDATE_PUBLIC_KEY);
  updates.checkBase = core::defaultAPIBase();
  // Static because theApp keeps a pointer to it and the serving thread outlives this function.
  static update::Updater updater(std::move(updates));
  theApp.updater = &updater;

  StartupOptions opts;
  // If no token can be made the secret is empty, and the window then gets no cookie for it further
  // down.
  opts.windowSecret = localserver::genToken().value_or("");
  // Copied now, because opts is moved into startService before the cookie is built.
  const std::string windowSecret = opts.windowSecret;
  opts.extraMethods = [] { return shellRoutes(theApp); };
  // Owned by the process: the serving thread runs until it ends.
  RunningService* svc = startService(std::move(opts)).release();
  // Nothing has been shown yet, so a failed start ends here, before svc is dereferenced.
  if (!svc) return 1;
  updater.setEvents(&svc->server->events());

  if (!options.dialogLocale.empty()) core::Logf("[window] 对话框语言：{}", options.dialogLocale);

  const int port = svc->port;
  const std::string origin = svc->baseURL();
  static std::unique_ptr<WindowShell> shell;

  platform::WindowOptions w;
  w.applicationId = kApplicationId;
  w.title = windowTitle(core::displayVersion());
  w.width = w.minWidth = kWindowWidth;
  w.height = w.minHeight = kWindowHeight;
  w.background = {255, 255, 255, 255};
  w.iconResource = "/cn/velmora/app/velmora.png";
  w.internalScheme = "velmora";
  w.startURL = kInternalStartURL;
  w.dataDirectory = webViewFolder(core::appDataDir());
  w.cacheDirectory = webViewFolder(core::appCacheDir());
  if (!windowSecret.empty())
    w.cookies.push_back({"127.0.0.1", localserver::kWindowSecretCookie, windowSecret});
  // The internal scheme serves no content itself: each request is answered with a redirect whose
  // target is computed from the service's port.
  w.assetHandler = [port](const std::string& requestURI) {
    auto r = redirectHandler(port, requestURI);
    return platform::AssetReply{r.status, {{"Location", r.location}}, ""};
  };
  w.navigationPolicy = [origin](const std::string& url) {
    return toPlatform(navigationVerdict(url, origin));
  };
  w.newWindowPolicy = [](const std::string& url) {
    return isBrowserURL(url) ? platform::Navigation::OpenInBrowser : platform::Navigation::Block;
  };
  // Until this hook runs ctx is null, and beforeClose then keeps the window open without asking.
  w.onStartup = [](platform::Window& window) {
    shell = std::make_unique<WindowShell>(window);
    theApp.ctx.store(shell.get());
  };
  w.onPageReady = [firstPage = std::move(options.onFirstPage)](platform::Window& window,
                                                               const std::string& url) mutable {
    core::Logf("[window] 页面加载完成：{}", url);
    window.centre();
    // exchange empties firstPage before the call, so later page loads skip it. This is why the
    // lambda is mutable.
    if (firstPage) std::exchange(firstPage, nullptr)(window);
  };
  w.onPageFailed = [](const std::string& url, const std::string& error) {
    core::Logf("[window] 页面加载失败：{}: {}", url, error);
  };
  w.beforeClose = [] { return beforeClose(theApp); };
  // The sink is captured by reference, which stays valid because the service is never destroyed.
  w.onUrisDropped = [&events = svc->server->events()](std::vector<std::string> uris) {
    announceDrop(events, std::move(uris));
  };

  auto run = platform::runWindow(std::move(w));
  if (!run) std::fprintf(stderr, "Error: %s\n", run.error().message().c_str());
  return 0;
}

}  // namespace velmora::app
