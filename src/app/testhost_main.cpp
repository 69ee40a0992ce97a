// The headless test host: the same local service, core and shell methods as
// the desktop host, with a scripted shell in place of the window.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/app_state.hpp"
#include "app/close_confirm.hpp"
#include "app/file_drop.hpp"
#include "app/memory_secret_store.hpp"
#include "app/scripted_shell.hpp"
#include "app/shell_routes.hpp"
#include "app/startup.hpp"
#include "app/update/updater.hpp"
#include "core/cloud/api_base.hpp"
#include "localserver/token.hpp"
#include "platform/signals.hpp"

#ifndef VELMORA_TEST_UPDATE_PUBLIC_KEY
#error "VELMORA_TEST_UPDATE_PUBLIC_KEY is a build setting of the test host"
#endif

using namespace velmora;

namespace {

int envInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  char* end = nullptr;
  long n = std::strtol(v, &end, 10);
  return (end && *end == '\0') ? static_cast<int>(n) : fallback;
}

// The test host takes releases from loopback http too, asks a release base
// the tests name, and verifies with the tests' own key.
app::update::UpdaterSettings testUpdaterSettings() {
  app::update::UpdaterSettings s;
  s.publicKey = app::update::keyFromSetting(VELMORA_TEST_UPDATE_PUBLIC_KEY);
  s.addressRule = app::update::AddressRule::HttpsOrLoopbackHttp;
  const char* base = std::getenv("VELMORA_TEST_RELEASE_BASE");
  s.checkBase = base && *base ? base : core::defaultAPIBase();
  s.readyLimit = std::chrono::milliseconds(envInt("VELMORA_TEST_UPDATE_READY_MS", 30'000));
  return s;
}

// Tests stand in for the window's drag and drop with a line on standard input:
// "drop <JSON array of URIs>". Other lines, and arrays of anything but text, are ignored.
void readDropLines(core::EventSink& events) {
  std::thread([&events] {
    constexpr std::string_view kDrop = "drop ";
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line.rfind(kDrop, 0) != 0) continue;
      auto list = nlohmann::json::parse(line.substr(kDrop.size()), nullptr, false);
      if (!list.is_array()) continue;
      std::vector<std::string> uris;
      for (const auto& u : list)
        if (u.is_string()) uris.push_back(u.get<std::string>());
      app::announceDrop(events, std::move(uris));
    }
  }).detach();
}

}  // namespace

int main() {
  // Before any thread starts, so that the stop signals reach only the wait at the end.
  platform::blockStopSignals();
  platform::ignoreBrokenPipe();

  app::ShellScript script;
  if (const char* path = std::getenv("VELMORA_TEST_SHELL"); path && *path) {
    auto loaded = app::loadShellScript(path);
    if (!loaded) {
      std::fprintf(stderr, "velmora-testhost: %s\n", loaded.error().message().c_str());
      return 2;
    }
    script = std::move(*loaded);
  }
  app::MemorySecretStore secrets(script.secretService ? app::MemorySecretStore::Service::Available
                                                      : app::MemorySecretStore::Service::Missing);
  auto shell = std::make_shared<app::ScriptedShell>(std::move(script));

  // Lives for the whole process, like the desktop host's.
  static app::App theApp;
  theApp.secrets = &secrets;
  static app::update::Updater updater(testUpdaterSettings());
  theApp.updater = &updater;

  app::StartupOptions opts;
  opts.portBase = envInt("VELMORA_TEST_PORT_BASE", 48923);
  if (const char* secret = std::getenv("VELMORA_TEST_WINDOW_SECRET"); secret && *secret) {
    opts.windowSecret = secret;
  } else {
    opts.windowSecret = localserver::genToken().value_or("");
  }
  opts.extraMethods = [] { return app::shellRoutes(theApp); };
  auto svc = app::startService(std::move(opts));
  if (!svc) return 1;
  updater.setEvents(&svc->server->events());

  // The scripted window exists from here on; when it closes the process ends, as the real one does.
  shell->setBeforeClose([] { return app::beforeClose(theApp); });
  shell->setOnClosed([] {
    std::printf("window closed\n");
    std::fflush(stdout);
    std::_Exit(0);
  });
  // Tests read what the desktop would have shown from standard output.
  shell->setOnNotify([](const std::string& title, const std::string& body) {
    static std::mutex outMu;
    nlohmann::ordered_json n = {{"title", title}, {"body", body}};
    std::lock_guard lk(outMu);
    std::printf("notify %s\n", n.dump().c_str());
    std::fflush(stdout);
  });
  theApp.ctx.store(shell.get());

  readDropLines(svc->server->events());

  app::waitUntilServing(*svc);
  std::printf("listening %s\n", svc->baseURL().c_str());
  std::fflush(stdout);

  platform::waitForStopSignal();
  std::fflush(stdout);
  std::_Exit(0);
}
