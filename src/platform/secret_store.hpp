#pragma once
// Protected per-user storage for a remembered password, one secret per
// account. Nothing is ever written to page storage or to a plain file.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "core/errors/error.hpp"

namespace velmora::platform {

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // Keeps password for account, replacing an earlier one. An error when no
  // secret service answers or it refuses.
  virtual core::Status store(std::string_view account, std::string_view password) = 0;
  // The stored password, empty when none is kept. An error when no secret
  // service answers.
  virtual core::Result<std::string> load(std::string_view account) = 0;
  // Forgets the account's password; nothing kept is no error.
  virtual core::Status remove(std::string_view account) = 0;
};

// The desktop session's secret service. Each call gives up after timeout, so
// a missing or stuck service never blocks the caller for long.
std::unique_ptr<SecretStore> systemSecretStore(
    std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace velmora::platform
