/*
 * Starts a program in a process group of its own with both output streams on pipes, then collects
 * what it writes while the caller waits under a time limit. readLine and wait both poll the two
 * pipes and let drain move the bytes into outBuf_ and errBuf_, so lines that arrive during wait
 * can still be taken with readLine afterwards. The exit status is collected once and kept in
 * status_, and from then on neither kill nor the destructor sends a signal.
 */
#include "child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace velmora::testing {

namespace {

using Clock = std::chrono::steady_clock;

// A map keyed by name makes a change replace the inherited entry instead of adding a second one.
// With A=1 and B=2 inherited, the changes "A=3" and "B" leave only A=3. "B=" would keep B with an
// empty value.
std::vector<std::string> mergedEnvironment(const std::vector<std::string>& changes) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string item(*e);
    auto eq = item.find('=');
    if (eq != std::string::npos) vars[item.substr(0, eq)] = item.substr(eq + 1);
  }
  for (const auto& c : changes) {
    auto eq = c.find('=');
    if (eq == std::string::npos)
      vars.erase(c);
    else
      vars[c.substr(0, eq)] = c.substr(eq + 1);
  }
  std::vector<std::string> out;
  for (auto& [k, v] : vars) out.push_back(k + "=" + v);
  return out;
}

// Reads what is available on fd into buf; false at end of output.
bool drain(int fd, std::string& buf) {
  char chunk[4096];
  ssize_t n = read(fd, chunk, sizeof chunk);
  if (n > 0) {
    buf.append(chunk, static_cast<size_t>(n));
    return true;
  }
  // A read of 0 is the end of output, and errors other than these two count as the end as well.
  return n < 0 && (errno == EAGAIN || errno == EINTR);
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::vector<std::string>& env) {
  int outPipe[2], errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Not our standard input: in a process group of its own, a child reading a terminal
  // we were started from would be stopped (SIGTTIN) and never answer again.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group, so the whole tree (web processes too) can be ended.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);

  // argv and envp point into these strings, so each store is filled before its pointers are taken
  // and lives until the spawn returns.
  std::vector<std::string> argStore{program};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStore = mergedEnvironment(env);
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  int rc = posix_spawnp(&pid_, program.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // The write ends must be closed here, or the pipes would never report their end while this
  // process held them open.
  close(outPipe[1]);
  close(errPipe[1]);
  out_ = outPipe[0];
  err_ = errPipe[0];
  // Non-blocking, so that stderrText can read until nothing is left without hanging on a child
  // that still runs.
  fcntl(out_, F_SETFL, O_NONBLOCK);
  fcntl(err_, F_SETFL, O_NONBLOCK);
  if (rc != 0) {
    pid_ = -1;
    throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
  }
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !status_) {
    ::kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) close(out_);
  if (err_ >= 0) close(err_);
}

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  for (;;) {
    if (auto nl = outBuf_.find('\n'); nl != std::string::npos) {
      std::string line = outBuf_.substr(0, nl);
      outBuf_.erase(0, nl + 1);
      return line;
    }
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    // poll skips a negative descriptor. Without this, an ended standard error would wake every
    // poll at once and the loop would spin.
    pollfd p[2] = {{out_, POLLIN, 0}, {errOpen_ ? err_ : -1, POLLIN, 0}};
    if (poll(p, 2, static_cast<int>(left)) <= 0) continue;
    if (p[1].revents && !drain(err_, errBuf_)) errOpen_ = false;
    // At the end of output, text without a final newline is returned once as a line: "a\nb" gives
    // "a", then "b", then nothing.
    if (p[0].revents && !drain(out_, outBuf_)) {
      if (outBuf_.empty()) return std::nullopt;
      std::string rest = std::move(outBuf_);
      outBuf_.clear();
      return rest;
    }
  }
}

std::optional<std::string> ChildProcess::waitForLine(const std::string& needle,
                                                     std::chrono::milliseconds limit) {
  // One deadline covers all the reads, so a stream of lines without needle cannot extend the wait.
  // Those lines are dropped.
  auto deadline = Clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    auto line = readLine(left);
    if (!line) return std::nullopt;
    if (line->find(needle) != std::string::npos) return line;
  }
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds limit) {
  if (status_) return status_;
  // Output is read meanwhile, so a child writing a lot never blocks on a full pipe. The
  // pipes may outlive the child (processes it started hold them), so its exit is asked
  // for between short polls rather than seen as their end.
  constexpr long kSlice = 50;
  auto deadline = Clock::now() + limit;
  bool outOpen = true;
  for (;;) {
    int st = 0;
    // Asked before the time is checked, so a limit of 0 still reports a child that has ended.
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return status_;
    }
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd p[2] = {{outOpen ? out_ : -1, POLLIN, 0}, {errOpen_ ? err_ : -1, POLLIN, 0}};
    if (poll(p, 2, static_cast<int>(std::min(left, kSlice))) <= 0) continue;
    if (p[0].revents && !drain(out_, outBuf_)) outOpen = false;
    if (p[1].revents && !drain(err_, errBuf_)) errOpen_ = false;
  }
}

std::string ChildProcess::stderrText() {
  char chunk[4096];
  ssize_t n;
  while ((n = read(err_, chunk, sizeof chunk)) > 0) errBuf_.append(chunk, static_cast<size_t>(n));
  return errBuf_;
}

void ChildProcess::kill(int sig) {
  if (pid_ > 0 && !status_) ::kill(-pid_, sig);
}

}  // namespace velmora::testing
