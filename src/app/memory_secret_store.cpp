/*
 * Keeps passwords in a map guarded by a mutex, after a check that fails every operation when the
 * service is Missing. That check reads only a const field, so it runs before the lock.
 */
#include "app/memory_secret_store.hpp"

namespace velmora::app {

core::Status MemorySecretStore::check() const {
  if (service_ == Service::Missing) return core::fail(core::Error::make("no secret service"));
  return {};
}

core::Status MemorySecretStore::store(std::string_view account, std::string_view password) {
  if (auto st = check(); !st) return st;
  std::lock_guard lk(mu_);
  secrets_[std::string(account)] = std::string(password);
  return {};
}

core::Result<std::string> MemorySecretStore::load(std::string_view account) {
  if (auto st = check(); !st) return core::fail(st.error());
  std::lock_guard lk(mu_);
  auto it = secrets_.find(account);
  // An unknown account gives an empty string, not an error.
  return it == secrets_.end() ? std::string() : it->second;
}

core::Status MemorySecretStore::remove(std::string_view account) {
  if (auto st = check(); !st) return st;
  std::lock_guard lk(mu_);
  if (auto it = secrets_.find(account); it != secrets_.end()) secrets_.erase(it);
  return {};
}

}  // namespace velmora::app
