// The desktop host's entry point.
#include <signal.h>

#include <cstdio>
#include <cstdlib>

#include "app/startup.hpp"
#include "localserver/token.hpp"

using namespace velmora;

int main() {
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  app::StartupOptions opts;
  opts.windowSecret = localserver::genToken().value_or("");
  auto svc = app::startService(std::move(opts));
  if (!svc) return 1;
  app::waitUntilServing(*svc);
  // The window arrives with the desktop host; until then the service runs headless.
  std::printf("Velmora %s\n", svc->baseURL().c_str());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&stopSignals, &sig);
  std::_Exit(0);
}
