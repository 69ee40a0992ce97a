#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>

#include "platform/process_runner.hpp"

extern char** environ;

namespace velmora::platform {

namespace {

using Clock = std::chrono::steady_clock;

// Once the child has exited and its group is killed, the pipes normally reach
// their end at once; only a process that left the group can hold them open,
// and the runner does not wait on such a process for longer than this.
constexpr auto kDrainAfterExit = std::chrono::milliseconds(500);
// Without a pidfd the child's exit is noticed by looking this often.
constexpr auto kExitPollInterval = std::chrono::milliseconds(20);
constexpr std::size_t kReadChunk = 64 * 1024;

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// The cancellation callback may still be running on another thread after the
// subscription is dropped, so the descriptor it writes to lives as long as
// either side holds it.
struct Waker {
  Fd fd{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
  void wake() const {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(fd.get(), &one, sizeof one);
  }
};

core::Error startFailure(const std::string& exe, int errnum, std::string_view what = {}) {
  std::string text = "启动进程失败: " + exe + ": ";
  if (!what.empty()) text += std::string(what) + ": ";
  text += std::strerror(errnum);
  return core::Error::fromErrno(errnum, std::move(text));
}

// A pipe whose ends are both above the standard descriptors, so that the
// child's dup2 onto 0..2 can never overwrite one of them.
core::Status makePipe(Fd& readEnd, Fd& writeEnd) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return core::fail(core::Error::fromErrno(errno));
  readEnd = Fd(p[0]);
  writeEnd = Fd(p[1]);
  for (Fd* end : {&readEnd, &writeEnd}) {
    if (end->get() > 2) continue;
    Fd lifted(::fcntl(end->get(), F_DUPFD_CLOEXEC, 3));
    if (!lifted.open()) return core::fail(core::Error::fromErrno(errno));
    *end = std::move(lifted);
  }
  // Only the runner's end: the child gets an ordinary blocking pipe.
  ::fcntl(readEnd.get(), F_SETFL, ::fcntl(readEnd.get(), F_GETFL) | O_NONBLOCK);
  return {};
}

class Stream {
 public:
  explicit Stream(const OutputSink& sink) : sink_(sink) {}

  Fd fd;

  void feed(std::string_view data) {
    total_ += data.size();
    if (sink_.onChunk) sink_.onChunk(data);
    if (sink_.onLine) {
      pending_.append(data);
      deliverLines();
      return;
    }
    if (head_.size() < sink_.headLimit) {
      std::size_t take = std::min(sink_.headLimit - head_.size(), data.size());
      head_.append(data.substr(0, take));
      data.remove_prefix(take);
    }
    if (sink_.captureLimit == 0 || data.empty()) return;
    captured_.append(data);
    // Trimming only once the buffer is twice the limit keeps the erase cost
    // linear in the bytes read.
    if (captured_.size() > 2 * sink_.captureLimit)
      captured_.erase(0, captured_.size() - sink_.captureLimit);
  }

  void finish(std::string& text, std::string& head, bool& truncated, std::uint64_t& total) {
    total = total_;
    if (sink_.onLine) {
      if (!pending_.empty()) {
        std::string_view last = pending_;
        if (last.back() == '\r') last.remove_suffix(1);
        sink_.onLine(last);
        pending_.clear();
      }
      return;
    }
    if (captured_.size() > sink_.captureLimit)
      captured_.erase(0, captured_.size() - sink_.captureLimit);
    text = std::move(captured_);
    head = std::move(head_);
    truncated = total_ > head.size() + text.size();
  }

 private:
  void deliverLines() {
    const std::size_t maxLine = std::max<std::size_t>(sink_.maxLineBytes, 1);
    std::size_t start = 0;
    for (;;) {
      std::size_t nl = pending_.find('\n', start);
      std::size_t avail = (nl == std::string::npos ? pending_.size() : nl) - start;
      // Strictly longer: a line of exactly maxLine bytes stays one line
      // rather than a piece followed by an empty line.
      if (avail > maxLine) {
        sink_.onLine(std::string_view(pending_).substr(start, maxLine));
        start += maxLine;
        continue;
      }
      if (nl == std::string::npos) break;
      std::string_view line(pending_.data() + start, nl - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      sink_.onLine(line);
      start = nl + 1;
    }
    pending_.erase(0, start);
  }

  const OutputSink& sink_;
  std::string pending_;
  std::string head_;
  std::string captured_;
  std::uint64_t total_ = 0;
};

// Reads what is there now; false once the stream has ended.
bool readSome(Stream& s) {
  char buf[kReadChunk];
  for (;;) {
    ssize_t n = ::read(s.fd.get(), buf, sizeof buf);
    if (n > 0) {
      s.feed(std::string_view(buf, static_cast<std::size_t>(n)));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    s.fd.reset();
    return false;
  }
}

// Kills and reaps the child on every way out, exceptions from a line callback
// included, so that no child and no zombie is left behind.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (reaped_) return;
    ::kill(-pid_, SIGKILL);
    reap();
  }

  pid_t pid() const { return pid_; }

  // True once the child has exited. It is left unreaped, so its process
  // group id cannot be handed to an unrelated process while we still signal it.
  bool exited() const {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
      return errno == ECHILD;  // reaped behind our back (SIGCHLD ignored)
    return info.si_pid == pid_;
  }

  void signalGroup(int sig) const { ::kill(-pid_, sig); }

  // The wait status, when one could be had.
  std::optional<int> reap() {
    reaped_ = true;
    int status = 0;
    for (;;) {
      if (::waitpid(pid_, &status, 0) == pid_) return status;
      if (errno != EINTR) return std::nullopt;
    }
  }

 private:
  pid_t pid_;
  bool reaped_ = false;
};

int pollTimeoutMs(std::optional<Clock::time_point> wake, Clock::time_point now) {
  if (!wake) return -1;
  if (*wake <= now) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(*wake - now).count();
  return static_cast<int>(std::min<decltype(ms)>(ms, 60'000));
}

void earliest(std::optional<Clock::time_point>& wake, std::optional<Clock::time_point> t) {
  if (t && (!wake || *t < *wake)) wake = t;
}

// posix_spawnp at the given priority. posix_spawn has no attribute for a nice value, but the child
// takes the one of the thread that starts it (on Linux each thread has its own): a short-lived
// thread lowers itself and starts the child, so there is no moment at which the program, or a
// thread or process it starts, runs at ours. A refused lowering leaves the child at our priority.
int spawnAt(ProcessPriority priority, pid_t* pid, const char* exe,
            const posix_spawn_file_actions_t* fa, const posix_spawnattr_t* attr, char* const* argv,
            char* const* envp) {
  if (priority == ProcessPriority::Normal) return posix_spawnp(pid, exe, fa, attr, argv, envp);
  int rc = 0;
  std::thread starter([&] {
    const auto self = static_cast<id_t>(::syscall(SYS_gettid));
    (void)setpriority(PRIO_PROCESS, self, std::min(getpriority(PRIO_PROCESS, self) + 10, 19));
    rc = posix_spawnp(pid, exe, fa, attr, argv, envp);
  });
  starter.join();
  return rc;
}

}  // namespace

core::Result<ProcessOutcome> runProcess(const ProcessOptions& opts) {
  // The timeout bounds the whole call, a slow start included.
  const auto start = Clock::now();
  const std::string& exe = opts.executable;
  if (exe.empty()) return core::fail(core::Error::make("启动进程失败: 没有指定可执行文件"));
  if (auto err = opts.ctx.err())
    return core::fail(core::wrapf(*err, "启动进程失败: {}: {}", exe, err->message()));
  if (opts.workingDir) {
    // Checked here because a failed chdir inside the spawn comes back as a
    // bare errno that reads as if the executable were missing.
    struct stat st {};
    int errnum = ::stat(opts.workingDir->c_str(), &st) != 0 ? errno
                 : S_ISDIR(st.st_mode)                      ? 0
                                                            : ENOTDIR;
    if (errnum != 0)
      return core::fail(startFailure(exe, errnum, "工作目录 " + opts.workingDir->string()));
  }

  std::vector<std::string> argStore{exe};
  argStore.insert(argStore.end(), opts.args.begin(), opts.args.end());
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> envStore;
  std::vector<char*> envp;
  char** envArg = environ;
  if (opts.environment) {
    for (const auto& [k, v] : *opts.environment) envStore.push_back(k + "=" + v);
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
    envArg = envp.data();
  }

  Stream out(opts.stdoutSink), err(opts.stderrSink);
  Fd outWrite, errWrite;
  if (auto st = makePipe(out.fd, outWrite); !st)
    return core::fail(startFailure(exe, st.error().sysErrno(), "创建管道"));
  if (auto st = makePipe(err.fd, errWrite); !st)
    return core::fail(startFailure(exe, st.error().sysErrno(), "创建管道"));
  auto waker = std::make_shared<Waker>();
  if (!waker->fd.open()) return core::fail(startFailure(exe, errno, "eventfd"));

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, outWrite.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&fa, errWrite.get(), STDERR_FILENO);
  posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // Descriptors opened elsewhere without close-on-exec (or by another thread
  // right now) must not reach the child, the local service's sockets least of all.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  if (opts.workingDir) posix_spawn_file_actions_addchdir_np(&fa, opts.workingDir->c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child gets default signal handling whatever ours is (an ignored
  // SIGPIPE would otherwise be inherited through exec).
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);

  pid_t pid = 0;
  int rc = spawnAt(opts.priority, &pid, exe.c_str(), &fa, &attr, argv.data(), envArg);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return core::fail(startFailure(exe, rc));
  Child child(pid);
  // Our copies of the write ends would keep the pipes from ever ending.
  outWrite.reset();
  errWrite.reset();

  // Through syscall(): glibc 2.36's <sys/pidfd.h> declares pidfd_open without
  // C linkage, so C++ cannot link against it.
  Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  auto subscription = opts.ctx.onCancel([waker] { waker->wake(); });

  ProcessOutcome outcome;
  std::optional<Clock::time_point> ownDeadline;
  if (opts.timeout) ownDeadline = start + *opts.timeout;
  std::optional<Clock::time_point> killAt;  // set once SIGTERM went out
  bool killSent = false;
  std::optional<Clock::time_point> drainUntil;  // set once the child has exited

  for (;;) {
    auto now = Clock::now();
    if (!drainUntil && child.exited()) {
      child.signalGroup(SIGKILL);
      drainUntil = now + kDrainAfterExit;
    }
    if (!drainUntil) {
      if (!killAt) {
        bool stop = false;
        if (opts.ctx.done()) {
          outcome.cancelled = stop = true;
        } else if (ownDeadline && now >= *ownDeadline) {
          outcome.timedOut = stop = true;
        }
        if (stop) {
          child.signalGroup(SIGTERM);
          killAt = now + opts.killGrace;
        }
      } else if (!killSent && now >= *killAt) {
        child.signalGroup(SIGKILL);
        killSent = true;
      }
    }
    if (drainUntil && ((!out.fd.open() && !err.fd.open()) || now >= *drainUntil)) break;

    std::optional<Clock::time_point> wake;
    if (drainUntil) {
      wake = drainUntil;
    } else if (!killAt) {
      earliest(wake, ownDeadline);
      earliest(wake, opts.ctx.deadline());
    } else if (!killSent) {
      wake = killAt;
    }
    int timeoutMs = pollTimeoutMs(wake, now);
    if (!drainUntil && !pidfd.open()) {
      int tick = static_cast<int>(kExitPollInterval.count());
      timeoutMs = timeoutMs < 0 ? tick : std::min(timeoutMs, tick);
    }

    std::array<pollfd, 4> fds{};
    nfds_t n = 0;
    auto add = [&](const Fd& fd) -> pollfd* {
      if (!fd.open()) return nullptr;
      fds[n] = pollfd{fd.get(), POLLIN, 0};
      return &fds[n++];
    };
    pollfd* outP = add(out.fd);
    pollfd* errP = add(err.fd);
    if (!drainUntil) add(pidfd);
    // Once the group is being ended the waker has done its job; it would
    // otherwise stay readable and spin the loop.
    pollfd* wakeP = killAt ? nullptr : add(waker->fd);

    if (::poll(fds.data(), n, timeoutMs) < 0) {
      if (errno == EINTR) continue;
      // Nothing sensible is left to wait on; end the child rather than spin.
      child.signalGroup(SIGKILL);
      break;
    }
    if (wakeP && wakeP->revents) {
      uint64_t count;
      [[maybe_unused]] ssize_t r = ::read(waker->fd.get(), &count, sizeof count);
    }
    constexpr short kReadable = POLLIN | POLLHUP | POLLERR | POLLNVAL;
    if (outP && (outP->revents & kReadable)) readSome(out);
    if (errP && (errP->revents & kReadable)) readSome(err);
  }

  // Leftovers have been sent SIGKILL; the child itself has exited unless the
  // loop was cut short, in which case reaping waits for the kill to land.
  if (!child.exited()) child.signalGroup(SIGKILL);
  std::optional<int> status = child.reap();
  if (status) {
    if (WIFEXITED(*status)) outcome.exitCode = WEXITSTATUS(*status);
    if (WIFSIGNALED(*status)) outcome.signal = WTERMSIG(*status);
  }
  out.finish(outcome.stdoutText, outcome.stdoutHead, outcome.stdoutTruncated, outcome.stdoutBytes);
  err.finish(outcome.stderrText, outcome.stderrHead, outcome.stderrTruncated, outcome.stderrBytes);
  return outcome;
}

}  // namespace velmora::platform
