/*
 * Implements File and the path helpers directly on Linux system calls. A File owns one descriptor,
 * with -1 meaning none; moving hands it over, and close or the destructor gives it back. Read,
 * write and seek share the descriptor's position, while writeAt carries its own offset. Failures
 * become errors built from errno, and the test functions at the end look that code up again, so
 * callers can react to a cause without knowing system codes.
 */
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.hpp"
#include "platform/sys_error.hpp"

namespace velmora::platform {

namespace {

// An error that carries no system code matches nothing.
bool hasErrno(const core::Error& err, std::initializer_list<int> codes) {
  auto e = err.findErrno();
  if (!e) return false;
  for (int c : codes)
    if (*e == c) return true;
  return false;
}

}  // namespace

core::Result<File> File::open(const std::filesystem::path& path, Mode mode, unsigned permissions) {
  // Keeps the descriptor from leaking into programs started later.
  int flags = O_CLOEXEC;
  switch (mode) {
    case Mode::CreateTruncate:
      flags |= O_RDWR | O_CREAT | O_TRUNC;
      break;
    case Mode::OpenExisting:
      flags |= O_RDWR;
      break;
    case Mode::Append:
      flags |= O_WRONLY | O_CREAT | O_APPEND;
      break;
    case Mode::ReadOnly:
      flags |= O_RDONLY;
      break;
  }
  int fd;
  do {
    // The permissions matter only when this call creates the file; an existing one keeps its bits.
    fd = ::open(path.c_str(), flags, static_cast<mode_t>(permissions));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return core::fail(sysError(errno, "open " + path.string()));
  return File(fd);
}

// The 0600 covers a file created here; the check afterwards covers one that already existed.
core::Result<File> File::openPrivate(const std::filesystem::path& path, Mode mode) {
  auto file = open(path, mode, 0600);
  if (!file) return file;
  struct stat st {};
  const int fd = static_cast<int>(file->handle_);
  if (::fstat(fd, &st) != 0) return core::fail(sysError(errno, "stat " + path.string()));
  // For an existing 0644 file, 0644 & 077 is 044, so the mode is cut to 0644 & 07700 = 0600. A
  // file that is already private is not changed.
  if ((st.st_mode & 077) != 0 && ::fchmod(fd, st.st_mode & 07700) != 0)
    return core::fail(sysError(errno, "chmod " + path.string()));
  return file;
}

File::File(File&& other) noexcept : handle_(other.handle_) {
  // Leaves the source empty, so only one object closes the descriptor.
  other.handle_ = -1;
}

File& File::operator=(File&& other) noexcept {
  // Without this test, a move onto itself would close its own file.
  if (this != &other) {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

File::~File() {
  // An error from this close is lost; code that must know whether its data arrived calls close()
  // first.
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

// May return fewer bytes than asked before the end of the file, so only 0 marks the end.
core::Result<size_t> File::read(void* data, size_t size) {
  for (;;) {
    ssize_t n = ::read(static_cast<int>(handle_), data, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return core::fail(sysError(errno, "read"));
  }
}

// Repeats after partial writes. When it fails, part of the data may already be in the file.
core::Status File::write(const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(static_cast<int>(handle_), p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::fail(sysError(errno, "write"));
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return {};
}

// Because pwrite leaves the shared position alone, writes to separate ranges do not disturb each
// other. Not for files opened with Append: Linux then writes at the end whatever the offset.
core::Status File::writeAt(const void* data, size_t size, int64_t offset) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::pwrite(static_cast<int>(handle_), p, size, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::fail(sysError(errno, "write"));
    }
    p += n;
    size -= static_cast<size_t>(n);
    offset += n;
  }
  return {};
}

core::Status File::seek(int64_t offset) {
  if (::lseek(static_cast<int>(handle_), static_cast<off_t>(offset), SEEK_SET) < 0)
    return core::fail(sysError(errno, "seek"));
  return {};
}

core::Status File::setLength(int64_t size) {
  int fd = static_cast<int>(handle_);
  // Zero goes straight to ftruncate, since posix_fallocate refuses an empty length.
  if (size > 0) {
    // Returns the error code itself and does not set errno, hence rc in the tests below.
    int rc = ::posix_fallocate(fd, 0, static_cast<off_t>(size));
    if (rc == 0) return {};
    // File systems without reservation (some network and FUSE mounts) still
    // take a plain length; a full disk is a real answer.
    if (rc != EOPNOTSUPP && rc != ENOSYS && rc != EINVAL)
      return core::fail(sysError(rc, "fallocate"));
  }
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0)
    return core::fail(sysError(errno, "truncate"));
  return {};
}

core::Status File::close() {
  // Closing twice is harmless and succeeds.
  if (handle_ < 0) return {};
  int fd = static_cast<int>(handle_);
  handle_ = -1;
  // The descriptor is gone even when close reports an error; never retry.
  if (::close(fd) != 0 && errno != EINTR) return core::fail(sysError(errno, "close"));
  return {};
}

core::Status removeFile(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return core::fail(sysError(errno, "remove " + path.string()));
  return {};
}

// link fails when the target name exists, and that gives the no-replace guarantee. For a moment
// the file has both names. Both paths must lie on the same file system.
core::Status renameNoReplaceByLink(const std::filesystem::path& from,
                                   const std::filesystem::path& to) {
  if (::link(from.c_str(), to.c_str()) != 0)
    return core::fail(sysError(errno, "rename " + from.string() + " " + to.string()));
  if (::unlink(from.c_str()) != 0) {
    int e = errno;
    ::unlink(to.c_str());  // keep exactly one name for the file
    return core::fail(sysError(e, "rename " + from.string() + " " + to.string()));
  }
  return {};
}

core::Status renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
  // The kernel checks and renames in one step, so no other process can slip a file in between.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  int e = errno;
  // These codes mean that the flag is not supported; an existing target gives EEXIST and is
  // reported as an error.
  if (e == EINVAL || e == ENOSYS || e == EOPNOTSUPP) return renameNoReplaceByLink(from, to);
  return core::fail(sysError(e, "rename " + from.string() + " " + to.string()));
}

core::Result<bool> pathExists(const std::filesystem::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT) return false;
  return core::fail(sysError(errno, "stat " + path.string()));
}

bool isNotFound(const core::Error& err) {
  return hasErrno(err, {ENOENT});
}
bool isAlreadyExists(const core::Error& err) {
  return hasErrno(err, {EEXIST});
}
bool isNameTooLong(const core::Error& err) {
  return hasErrno(err, {ENAMETOOLONG});
}
bool isLockedFile(const core::Error& err) {
  // EACCES also comes from plain missing permissions, so true does not promise that a retry will
  // work.
  return hasErrno(err, {EBUSY, ETXTBSY, EACCES});
}

// Reports success without touching the path, so callers need no platform check.
core::Status hideFile(const std::filesystem::path&) {
  return {};
}
core::Status unhideFile(const std::filesystem::path&) {
  return {};
}

}  // namespace velmora::platform
