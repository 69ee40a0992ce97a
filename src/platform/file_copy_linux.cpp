/*
 * Copies whole files, creates new ones exclusively and reports free space. copyFileContents opens
 * both files and hands the descriptors to copyOpen, which lets the kernel move the bytes and
 * switches to copyByBuffer if the very first call is refused. Both loops rely on the descriptors'
 * own file positions and ask keepGoing along the way. Whatever error they return travels back to
 * copyFileContents, which then deletes the target.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/file_copy.hpp"
#include "platform/sys_error.hpp"

namespace velmora::platform {

namespace {

// Large enough that the per-call cost vanishes, small enough that a cancel
// is seen within a fraction of a second even on a slow disk.
constexpr std::size_t kCopyChunk = 8u << 20;

// Owns one descriptor and closes it on scope exit; a negative value stands for a failed open and
// is left alone.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now, reporting what close says (a delayed write error shows here).
  int close() {
    int rc = ::close(fd_);
    // Cleared even when close fails, so the destructor does not close the number again.
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

int openRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Plain reads and writes from the current positions, for file systems that
// refuse copy_file_range (EXDEV on older kernels, EINVAL, ENOSYS, EOPNOTSUPP).
core::Status copyByBuffer(int in, int out, const std::function<bool()>& keepGoing) {
  std::vector<char> buf(1u << 20);
  // Starts at zero because copyOpen has just asked keepGoing. With a 1 MiB buffer and full reads,
  // the next question comes after eight rounds.
  std::size_t sinceCheck = 0;
  for (;;) {
    if (sinceCheck >= kCopyChunk) {
      sinceCheck = 0;
      if (keepGoing && !keepGoing()) return core::fail(core::errCancelled());
    }
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return core::fail(sysError(errno, "read"));
    if (n == 0) return {};
    const char* p = buf.data();
    std::size_t left = static_cast<std::size_t>(n);
    while (left > 0) {
      ssize_t w = ::write(out, p, left);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return core::fail(sysError(errno, "write"));
      p += w;
      left -= static_cast<std::size_t>(w);
    }
    sinceCheck += static_cast<std::size_t>(n);
  }
}

core::Status copyOpen(int in, int out, const std::function<bool()>& keepGoing) {
  bool copiedAny = false;
  for (;;) {
    if (keepGoing && !keepGoing()) return core::fail(core::errCancelled());
    // The null offsets make the kernel advance both file positions, so each round continues where
    // the last one ended.
    ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, kCopyChunk, 0);
    if (n > 0) {
      copiedAny = true;
      continue;
    }
    if (n == 0) return {};
    if (errno == EINTR) continue;
    // Falls back only while nothing has been copied; later the same codes are reported as errors.
    if (!copiedAny && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP))
      return copyByBuffer(in, out, keepGoing);
    return core::fail(sysError(errno, "copy_file_range"));
  }
}

}  // namespace

core::Status createFileExclusive(const std::filesystem::path& path, unsigned permissions) {
  // O_EXCL checks and creates in one step, so of two processes only one can succeed.
  int fd = openRetrying(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                        static_cast<mode_t>(permissions));
  if (fd < 0) return core::fail(sysError(errno, "create " + path.string()));
  ::close(fd);
  return {};
}

// Source and target must be different files, since opening the target empties it. The source is
// opened first, so a missing source leaves an existing target untouched. An existing target keeps
// its own mode.
core::Status copyFileContents(const std::filesystem::path& source,
                              const std::filesystem::path& target, unsigned permissions,
                              const std::function<bool()>& keepGoing) {
  Fd in(openRetrying(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return core::fail(sysError(errno, "open " + source.string()));
  Fd out(openRetrying(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                      static_cast<mode_t>(permissions)));
  if (out.get() < 0) return core::fail(sysError(errno, "create " + target.string()));
  core::Status st = copyOpen(in.get(), out.get(), keepGoing);
  // Closed explicitly, because the destructor would drop a late write error.
  if (st && out.close() != 0) st = core::fail(sysError(errno, "close " + target.string()));
  if (!st) ::unlink(target.c_str());
  return st;
}

core::Result<std::uint64_t> freeSpace(const std::filesystem::path& path) {
  struct statvfs sv {};
  int rc;
  do {
    rc = ::statvfs(path.c_str(), &sv);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return core::fail(sysError(errno, "statvfs " + path.string()));
  // Widened before multiplying: 2,000,000 blocks of 4096 bytes are 8,192,000,000 bytes, too many
  // for 32 bits.
  return static_cast<std::uint64_t>(sv.f_bavail) * static_cast<std::uint64_t>(sv.f_frsize);
}

}  // namespace velmora::platform
