#pragma once
// The desktop host after the process-wide set-up: the local service, then the
// application window until it closes. The velmora executable calls it from
// main; a test that drives the real window calls it from its own process.
#include <functional>
#include <string>

#include "platform/secret_store.hpp"
#include "platform/window.hpp"

namespace velmora::app {

struct DesktopHostOptions {
  // Where remembered passwords go; null takes the desktop's secret service.
  platform::SecretStore* secrets = nullptr;
  // Once, when the first page has finished loading, on the window's thread.
  std::function<void(platform::Window&)> onFirstPage;
  // The locale the process set for the toolkit's dialogs, "" for none; logged
  // once the log is open.
  std::string dialogLocale;
};

// Runs once per process (the App, the service and the window live until the
// process ends). 1 when start-up failed before any window (the fatal line is
// in the log); 0 once the window has closed or could not be opened (then
// "Error: …" is on standard error). The local service keeps running after it
// returns: it is never shut down in order.
int runDesktopHost(DesktopHostOptions options);

}  // namespace velmora::app
