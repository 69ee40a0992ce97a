#pragma once
// A secret store kept in memory for the test host; it can also play a
// desktop without a secret service.
#include <map>
#include <mutex>

#include "platform/secret_store.hpp"

namespace velmora::app {

class MemorySecretStore : public platform::SecretStore {
 public:
  enum class Service { Available, Missing };
  explicit MemorySecretStore(Service service = Service::Available) : service_(service) {}

  core::Status store(std::string_view account, std::string_view password) override;
  core::Result<std::string> load(std::string_view account) override;
  core::Status remove(std::string_view account) override;

 private:
  core::Status check() const;
  const Service service_;
  std::mutex mu_;
  std::map<std::string, std::string, std::less<>> secrets_;
};

}  // namespace velmora::app
