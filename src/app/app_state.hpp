#pragma once
// The one App of a process: the shell context given to the start-up hook,
// and the close flags that the window thread and the shell methods share.
#include <atomic>
#include <cstdint>

#include "app/shell.hpp"
#include "platform/secret_store.hpp"

namespace velmora::app {

namespace update {
class Updater;
}

struct App {
  // Set once by the window's start-up hook; every shell operation goes through it.
  std::atomic<Shell*> ctx{nullptr};
  // Set when a quit must not ask for confirmation.
  std::atomic<bool> quitConfirmed{false};
  // Close requests seen by the before-close hook; never reset.
  std::atomic<int64_t> closeAttempts{0};
  // Where remembered passwords are kept; set before the methods are built.
  platform::SecretStore* secrets = nullptr;
  // The self-update; set before the methods are built.
  update::Updater* updater = nullptr;
};

}  // namespace velmora::app
