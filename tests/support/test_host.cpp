/*
 * Starts a host program as a child process with its own home folder and learns its port from the
 * first line it prints. The constructor prepares the folder and environment, spawns the program
 * with its output on a pipe, and waits for that line; client() then connects to the port found.
 * stop() and killNow() both end and reap the child and set stopped_, which keeps the destructor
 * from signalling it again.
 */
#include "support/test_host.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>

#include "support/time_scale.hpp"

namespace velmora::testing {

namespace {

// The first line the host writes (with its newline), or what came before the
// output ended or the limit passed.
std::string readFirstLine(int fd, std::chrono::milliseconds limit) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (text.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    // A timeout or an interrupted poll goes round again, and the check of the time left ends the
    // loop.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[256];
    ssize_t n = read(fd, buf, sizeof buf);
    // Zero means that the write end is closed, as when the host exits before printing a full line.
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  size_t nl = text.find('\n');
  return nl == std::string::npos ? text : text.substr(0, nl + 1);
}

}  // namespace

TestHost::TestHost(const std::string& exe, std::vector<std::string> env,
                   const std::function<void(const std::filesystem::path&)>& prepare,
                   const std::filesystem::path& home) {
  if (home.empty()) {
    char tmpl[] = "/tmp/velmora-testhost-XXXXXX";
    home_ = mkdtemp(tmpl);
  } else {
    home_ = home;
    // A folder the caller passed in outlives this object, so another host can be started on the
    // same home.
    ownsHome_ = false;
  }
  // Runs before the spawn, so the host finds the prepared files when it starts.
  if (prepare) prepare(home_);
  env.push_back("XDG_CACHE_HOME=" + (home_ / "cache").string());
  env.push_back("HOME=" + home_.string());
  env.push_back("VELMORA_TEST_PORT_BASE=0");
  // The pointers refer to the strings in env, so they are taken after the last push_back, which
  // could move them. The host gets just these entries and inherits nothing else from the test's
  // environment.
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  int out[2];
  // O_CLOEXEC keeps the pipe's own descriptors out of the host; the copy made as its standard
  // output stays open.
  if (pipe2(out, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The host reads standard input for test commands; ours may be a terminal.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  std::string errPath = (home_ / "stderr.txt").string();
  posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::string program = exe;
  char* argv[] = {program.data(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &fa, nullptr, argv, envp.data()) == 0) pid_ = pid;
  posix_spawn_file_actions_destroy(&fa);
  // Must come before the read: while this end is open, a host that exits early would not end the
  // output, and the wait would last the full 30 s.
  close(out[1]);
  firstLine_ = readFirstLine(out[0], budget(std::chrono::seconds(30)));
  close(out[0]);
  std::smatch m;
  // The whole line must match: one ending in :41234 and a newline sets port_ to 41234, and any
  // other leaves it unchanged.
  if (std::regex_search(firstLine_, m, std::regex(R"(^listening http://127\.0\.0\.1:(\d+)\n$)")))
    port_ = std::stoi(m[1]);
}

TestHost::~TestHost() {
  if (pid_ > 0 && !stopped_) stop();
  if (ownsHome_) std::filesystem::remove_all(home_);
}

// Returns the raw wait status, to be read with WIFEXITED and the like; a host that had to be
// killed shows as ended by SIGKILL.
int TestHost::stop() {
  kill(pid_, SIGTERM);
  int status = 0;
  // A host that ignores the signal is killed, so its test fails instead of hanging.
  const auto until = std::chrono::steady_clock::now() + budget(std::chrono::seconds(20));
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= until) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    usleep(5'000);
  }
  stopped_ = true;
  return status;
}

// SIGKILL cannot be caught, so the host gets no chance to clean up, as in a crash.
void TestHost::killNow() {
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  stopped_ = true;
}

httplib::Client TestHost::client() const {
  httplib::Client c("127.0.0.1", port_);
  c.set_keep_alive(false);
  c.set_read_timeout(budget(std::chrono::seconds(30)));
  return c;
}

}  // namespace velmora::testing
