#pragma once
// The headless test host (velmora-testhost) as a child process with a home
// folder of its own: its cache, logs and toolchain folder live there.
#include <httplib.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace velmora::testing {

class TestHost {
 public:
  // Starts exe with env added to a clean environment (XDG_CACHE_HOME, HOME
  // and a free port are set here). prepare runs on the home folder first.
  // With home given, that folder is used and left in place afterwards, so a
  // second host can start on what the first left.
  TestHost(const std::string& exe, std::vector<std::string> env,
           const std::function<void(const std::filesystem::path&)>& prepare = {},
           const std::filesystem::path& home = {});
  ~TestHost();
  TestHost(const TestHost&) = delete;
  TestHost& operator=(const TestHost&) = delete;

  // SIGTERM, then the wait status (SIGKILL first when it outlasts a generous limit).
  int stop();
  // SIGKILL: the host gets no chance to tidy up.
  void killNow();
  int port() const { return port_; }
  const std::string& firstLine() const { return firstLine_; }
  const std::filesystem::path& home() const { return home_; }
  httplib::Client client() const;

 private:
  std::filesystem::path home_;
  bool ownsHome_ = true;
  int pid_ = -1;
  int port_ = 0;
  bool stopped_ = false;
  std::string firstLine_;
};

}  // namespace velmora::testing
