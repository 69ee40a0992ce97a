/*
 * Sets signal handling for the whole process, with one shared set of stop signals.
 */
#include <signal.h>

#include "platform/signals.hpp"

namespace velmora::platform {

namespace {

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

}  // namespace

void ignoreBrokenPipe() {
  signal(SIGPIPE, SIG_IGN);
}

void blockStopSignals() {
  const sigset_t set = stopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int waitForStopSignal() {
  // Must equal the blocked set, since sigwait needs its signals blocked.
  const sigset_t set = stopSignals();
  int sig = 0;
  sigwait(&set, &sig);
  return sig;
}

}  // namespace velmora::platform
