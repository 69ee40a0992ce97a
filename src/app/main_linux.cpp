// The desktop host's process entry: what must happen before any other thread
// exists, then the host itself.
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "app/desktop_host.hpp"
#include "app/window_settings.hpp"
#include "platform/dialogs.hpp"
#include "platform/signals.hpp"

using namespace velmora;

int main() {
  platform::ignoreBrokenPipe();
  // Before any other thread exists: the locale is process-wide and not safe to change later.
  const bool chineseDialogs = platform::useDialogLocale(app::kDialogLocale);

  app::DesktopHostOptions options;
  if (chineseDialogs) options.dialogLocale = app::kDialogLocale;
  if (int status = app::runDesktopHost(std::move(options)); status != 0) return status;
  std::fflush(nullptr);
  // The local service is never shut down in order; the process simply ends.
  std::_Exit(0);
}
