#pragma once
// The development cloud (tools/devcloud) on a free loopback port for a test:
// started with --port 0, ready once it prints its listening line, driven
// through its /__admin/ routes.
#include <nlohmann/json.hpp>
#include <string>

namespace velmora::testing {

class DevCloud {
 public:
  DevCloud();
  ~DevCloud();
  DevCloud(const DevCloud&) = delete;
  DevCloud& operator=(const DevCloud&) = delete;

  // "http://127.0.0.1:<port>"
  const std::string& base() const { return base_; }
  int port() const { return port_; }

  // GET path; the parsed JSON reply (throws when it is not JSON).
  nlohmann::json get(const std::string& path) const;
  // POST path with a JSON body; the parsed JSON reply, or null when empty.
  nlohmann::json post(const std::string& path, const nlohmann::json& body) const;
  // DELETE path.
  void del(const std::string& path) const;

  // The toolchain configuration the cloud hands a signed-in client (the
  // envelope's data), as the pages pass it on.
  nlohmann::json runtimeConfig() const;

  // The request log entries whose path begins with prefix, oldest first.
  nlohmann::json requests(const std::string& pathPrefix) const;

 private:
  int pid_ = -1;
  int outFd_ = -1;
  int port_ = 0;
  std::string base_;
};

// True when node and the development cloud's sources are present.
bool devCloudAvailable();

}  // namespace velmora::testing
