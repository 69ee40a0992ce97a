// The desktop host: start-up, then the application window until it closes.
#include <glib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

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
#include "core/logging/log.hpp"
#include "core/version/version.hpp"
#include "localserver/server.hpp"
#include "localserver/token.hpp"
#include "platform/dialogs.hpp"
#include "platform/secret_store.hpp"
#include "platform/signals.hpp"
#include "platform/window.hpp"

#ifndef VELMORA_UPDATE_PUBLIC_KEY
#error "VELMORA_UPDATE_PUBLIC_KEY is a build setting (empty: no self-update)"
#endif

using namespace velmora;

namespace {

platform::Navigation toPlatform(app::NavigationVerdict v) {
  switch (v) {
    case app::NavigationVerdict::Allow:
      return platform::Navigation::Allow;
    case app::NavigationVerdict::OpenInBrowser:
      return platform::Navigation::OpenInBrowser;
    case app::NavigationVerdict::Block:
      break;
  }
  return platform::Navigation::Block;
}

std::string userFolder(const char* base, const char* leaf) {
  return std::string(base) + "/velmora/" + leaf;
}

}  // namespace

int main() {
  platform::ignoreBrokenPipe();
  // Before any other thread exists: the locale is process-wide and not safe to change later.
  const bool chineseDialogs = platform::useDialogLocale(app::kDialogLocale);

  // One per process, shared by the window's hooks and the shell methods.
  static app::App theApp;
  // A locked keyring asks the user for its password first, which takes a person's time;
  // a desktop without a secret service fails at once.
  static std::unique_ptr<platform::SecretStore> secrets =
      platform::systemSecretStore(std::chrono::seconds(30));
  theApp.secrets = secrets.get();
  app::update::UpdaterSettings updates;
  updates.publicKey = app::update::keyFromSetting(VELMORA_UPDATE_PUBLIC_KEY);
  updates.checkBase = core::defaultAPIBase();
  static app::update::Updater updater(std::move(updates));
  theApp.updater = &updater;

  app::StartupOptions opts;
  opts.windowSecret = localserver::genToken().value_or("");
  const std::string windowSecret = opts.windowSecret;
  opts.extraMethods = [] { return app::shellRoutes(theApp); };
  auto svc = app::startService(std::move(opts));
  if (!svc) return 1;
  updater.setEvents(&svc->server->events());

  if (chineseDialogs) core::Logf("[window] 对话框语言：{}", app::kDialogLocale);

  const int port = svc->port;
  const std::string origin = svc->baseURL();
  static std::unique_ptr<app::WindowShell> shell;

  platform::WindowOptions w;
  w.applicationId = app::kApplicationId;
  w.title = app::windowTitle(core::displayVersion());
  w.width = w.minWidth = app::kWindowWidth;
  w.height = w.minHeight = app::kWindowHeight;
  w.background = {255, 255, 255, 255};
  w.iconResource = "/cn/velmora/app/velmora.png";
  w.internalScheme = "velmora";
  w.startURL = app::kInternalStartURL;
  w.dataDirectory = userFolder(g_get_user_data_dir(), "webview");
  w.cacheDirectory = userFolder(g_get_user_cache_dir(), "webview");
  if (!windowSecret.empty())
    w.cookies.push_back({"127.0.0.1", localserver::kWindowSecretCookie, windowSecret});
  w.assetHandler = [port](const std::string& requestURI) {
    auto r = app::redirectHandler(port, requestURI);
    return platform::AssetReply{r.status, {{"Location", r.location}}, ""};
  };
  w.navigationPolicy = [origin](const std::string& url) {
    return toPlatform(app::navigationVerdict(url, origin));
  };
  w.newWindowPolicy = [](const std::string& url) {
    return app::isBrowserURL(url) ? platform::Navigation::OpenInBrowser
                                  : platform::Navigation::Block;
  };
  w.onStartup = [](platform::Window& window) {
    shell = std::make_unique<app::WindowShell>(window);
    theApp.ctx.store(shell.get());
  };
  w.onPageReady = [](platform::Window& window, const std::string& url) {
    core::Logf("[window] 页面加载完成：{}", url);
    window.centre();
  };
  w.onPageFailed = [](const std::string& url, const std::string& error) {
    core::Logf("[window] 页面加载失败：{}: {}", url, error);
  };
  w.beforeClose = [] { return app::beforeClose(theApp); };
  w.onUrisDropped = [&events = svc->server->events()](std::vector<std::string> uris) {
    app::announceDrop(events, std::move(uris));
  };

  auto run = platform::runWindow(std::move(w));
  if (!run) {
    std::fprintf(stderr, "Error: %s\n", run.error().message().c_str());
  }
  std::fflush(nullptr);
  // The local service is never shut down in order; the process simply ends.
  std::_Exit(0);
}
