/*
 * Starts a program with one end of a pipe and learns from the other end whether it came up.
 * startWithReadyPipe makes the pipe, puts the write end at descriptor 3 of the new program, names
 * it in the environment and returns a ReadyChild holding the pid and the read end. In the started
 * program takeReadyPipe picks the number up and sendReady writes the message. Meanwhile waitReady
 * collects bytes until the message, the end of the pipe or the limit, and reaps or kills a program
 * that ended without reporting.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/ready_launch.hpp"

extern char** environ;

namespace velmora::platform {

namespace {

// The descriptor the child finds its end of the pipe at.
constexpr int kChildPipeFd = 3;

// Turns a waitpid status into one number: exit(3) gives 3, and death by SIGKILL (9) gives 137.
int statusCode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

ReadyChild::ReadyChild(ReadyChild&& other) noexcept
    : pid_(other.pid_),
      readEnd_(other.readEnd_),
      exitStatus_(other.exitStatus_),
      received_(std::move(other.received_)) {
  // With both set to -1 the moved-from object closes nothing in its destructor, and its kill()
  // returns at once.
  other.pid_ = -1;
  other.readEnd_ = -1;
}

ReadyChild& ReadyChild::operator=(ReadyChild&& other) noexcept {
  if (this != &other) {
    // The old descriptor would leak once overwritten. The program held before is neither killed
    // nor reaped here.
    if (readEnd_ >= 0) ::close(readEnd_);
    pid_ = other.pid_;
    readEnd_ = other.readEnd_;
    exitStatus_ = other.exitStatus_;
    received_ = std::move(other.received_);
    other.pid_ = -1;
    other.readEnd_ = -1;
  }
  return *this;
}

// Only the pipe is closed. The program runs on, so a caller that wants it gone calls kill() first.
ReadyChild::~ReadyChild() {
  if (readEnd_ >= 0) ::close(readEnd_);
}

void ReadyChild::reap(std::chrono::milliseconds grace) {
  if (pid_ <= 0) return;
  // waitpid has no time limit of its own, so it is asked without blocking every 10 ms until the
  // grace is over.
  const auto until = std::chrono::steady_clock::now() + grace;
  while (true) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      exitStatus_ = statusCode(status);
      pid_ = -1;
      return;
    }
    if (r < 0 && errno != EINTR) {  // reaped elsewhere (SIGCHLD ignored)
      pid_ = -1;
      return;
    }
    if (std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Closed its pipe but lives on: it will never report ready.
  kill();
}

ReadyOutcome ReadyChild::waitReady(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    if (received_.find(kReadyMessage) != std::string::npos) return ReadyOutcome::Ready;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return ReadyOutcome::TimedOut;
    pollfd p{readEnd_, POLLIN, 0};
    // Waiting in slices of at most a second keeps the value within int. An empty slice or an
    // interrupted call goes back to the deadline check above.
    int rc = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 1000)));
    if (rc < 0 && errno != EINTR) break;
    if (rc <= 0) continue;
    char buf[64];
    ssize_t n = ::read(readEnd_, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // Zero bytes is the end of the pipe: no process holds the write end any more.
    if (n <= 0) break;
    // The message may come in pieces, such as "rea" and then "dy\n", so the search runs over
    // everything gathered.
    received_.append(buf, static_cast<size_t>(n));
    if (received_.size() > 4096) received_.erase(0, received_.size() - 64);
  }
  if (received_.find(kReadyMessage) != std::string::npos) return ReadyOutcome::Ready;
  // A program that is just exiting closes its pipe a moment before it can be reaped. The two
  // seconds let its real status be collected before it is killed.
  reap(std::chrono::seconds(2));
  return ReadyOutcome::Ended;
}

void ReadyChild::kill() {
  // pid_ is -1 once reaped. Passed on, it would make kill(-1), which signals every process this
  // user may signal.
  if (pid_ <= 0) return;
  // Its own session and group: take whatever it started too.
  if (::kill(-pid_, SIGKILL) != 0) ::kill(pid_, SIGKILL);
  int status = 0;
  pid_t r;
  while ((r = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
  }
  // A failed waitpid means the status was collected elsewhere and stays unknown.
  exitStatus_ = r == pid_ ? statusCode(status) : -1;
  pid_ = -1;
}

core::Result<ReadyChild> startWithReadyPipe(const std::filesystem::path& program,
                                            const std::vector<std::string>& args,
                                            const std::string& envName) {
  int fds[2];
  // Close-on-exec keeps both ends out of programs that other threads start at the same time.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    core::Error cause = core::Error::fromErrno(errno);
    return core::fail(core::Error::wrap("pipe: " + cause.message(), cause));
  }
  // Above the child's number, so the dup2 below always makes a fresh, inheritable copy.
  int writeEnd = ::fcntl(fds[1], F_DUPFD_CLOEXEC, 10);
  ::close(fds[1]);
  if (writeEnd < 0) {
    core::Error cause = core::Error::fromErrno(errno);
    ::close(fds[0]);
    return core::fail(core::Error::wrap("fcntl: " + cause.message(), cause));
  }

  const std::string programText = program.string();
  std::vector<std::string> envText;
  const std::string prefix = envName + "=";
  // An inherited entry of the same name is dropped, so the child finds one value. The "=" in the
  // prefix spares longer names: "A=" does not match "AB=1".
  for (char** e = environ; e && *e; ++e)
    if (std::strncmp(*e, prefix.c_str(), prefix.size()) != 0) envText.emplace_back(*e);
  envText.push_back(prefix + std::to_string(kChildPipeFd));
  std::vector<char*> envp;
  // The pointers are taken only once envText is complete, because growing it could move the
  // strings.
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(programText.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // Mask and ignored signals both survive exec. Without these two settings the program would start
  // with the stop signals blocked if they are blocked here.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // Nothing of ours but 0-2 and the pipe: our listening socket must not stay
  // open in the successor, or the port would stay taken after we exit.
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The actions run in this order. Descriptor 3 must be made first, since writeEnd is 10 or more
  // and is closed by the next action.
  posix_spawn_file_actions_adddup2(&fa, writeEnd, kChildPipeFd);
  posix_spawn_file_actions_addclosefrom_np(&fa, kChildPipeFd + 1);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, programText.c_str(), &fa, &attr, argv.data(), envp.data());
  // The write end closed below must not stay open here, or the pipe would never end when the
  // program dies and waitReady would use up its whole limit.
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  ::close(writeEnd);
  if (rc != 0) {
    ::close(fds[0]);
    // posix_spawn returns its error number instead of setting errno.
    core::Error cause = core::Error::fromErrno(rc);
    return core::fail(core::Error::wrap("exec \"" + programText + "\": " + cause.message(), cause));
  }
  return ReadyChild(pid, fds[0]);
}

std::optional<int> takeReadyPipe(const char* envName) {
  const char* v = std::getenv(envName);
  if (!v) return std::nullopt;
  char* end = nullptr;
  long n = std::strtol(v, &end, 10);
  // "3" passes; "", "3x" and "2" do not, as 0-2 are the standard streams. The text is judged
  // before unsetenv, since v points into the environment.
  const bool valid = *v && end && *end == '\0' && n > 2 && n < 1 << 20;
  ::unsetenv(envName);
  // F_GETFD fails when no such descriptor is open.
  if (!valid || ::fcntl(static_cast<int>(n), F_GETFD) < 0) return std::nullopt;
  // Our own children (tools, browsers) must not hold the starter's pipe open.
  ::fcntl(static_cast<int>(n), F_SETFD, FD_CLOEXEC);
  return static_cast<int>(n);
}

void sendReady(int fd) {
  std::string_view msg = kReadyMessage;
  while (!msg.empty()) {
    ssize_t n = ::write(fd, msg.data(), msg.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // After a short write the rest is sent: 2 of the 6 bytes gone leaves "ady\n".
    msg.remove_prefix(static_cast<size_t>(n));
  }
  ::close(fd);
}

}  // namespace velmora::platform
