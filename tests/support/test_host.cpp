#include "support/test_host.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <regex>

namespace velmora::testing {

TestHost::TestHost(const std::string& exe, std::vector<std::string> env,
                   const std::function<void(const std::filesystem::path&)>& prepare,
                   const std::filesystem::path& home) {
  if (home.empty()) {
    char tmpl[] = "/tmp/velmora-testhost-XXXXXX";
    home_ = mkdtemp(tmpl);
  } else {
    home_ = home;
    ownsHome_ = false;
  }
  if (prepare) prepare(home_);
  env.push_back("XDG_CACHE_HOME=" + (home_ / "cache").string());
  env.push_back("HOME=" + home_.string());
  env.push_back("VELMORA_TEST_PORT_BASE=0");
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  std::string errPath = (home_ / "stderr.txt").string();
  posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::string program = exe;
  char* argv[] = {program.data(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &fa, nullptr, argv, envp.data()) == 0) pid_ = pid;
  posix_spawn_file_actions_destroy(&fa);
  close(out[1]);
  FILE* f = fdopen(out[0], "r");
  char line[256] = {0};
  if (f && fgets(line, sizeof line, f)) firstLine_ = line;
  if (f) fclose(f);
  std::smatch m;
  if (std::regex_search(firstLine_, m, std::regex(R"(^listening http://127\.0\.0\.1:(\d+)\n$)")))
    port_ = std::stoi(m[1]);
}

TestHost::~TestHost() {
  if (pid_ > 0 && !stopped_) stop();
  if (ownsHome_) std::filesystem::remove_all(home_);
}

int TestHost::stop() {
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  stopped_ = true;
  return status;
}

void TestHost::killNow() {
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  stopped_ = true;
}

httplib::Client TestHost::client() const {
  httplib::Client c("127.0.0.1", port_);
  c.set_keep_alive(false);
  return c;
}

}  // namespace velmora::testing
