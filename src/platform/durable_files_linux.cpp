/*
 * Wraps the POSIX calls for replacing a file so that its name holds either the old or the complete
 * new content. The usual order is createFileSynced, renameReplacing, then syncFolder on the parent
 * folder. No state is kept between calls. Device and inode survive a rename, so comparing
 * entryIdentity with the identity from createFileSynced shows whether a name still holds the
 * written file.
 */
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/durable_files.hpp"
#include "platform/sys_error.hpp"

namespace velmora::platform {

namespace {

FileIdentity identityOf(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), S_ISREG(st.st_mode)};
}

}  // namespace

// The mask drops the file type but keeps setuid, setgid and sticky: 0100755 gives 0755.
core::Result<unsigned> fileModeBits(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return core::fail(sysError(errno, "stat", path));
  return static_cast<unsigned>(st.st_mode & 07777);
}

// Opens with 0600, so other users cannot read the data before mode is applied.
core::Result<FileIdentity> createFileSynced(const std::filesystem::path& path,
                                            std::string_view data, unsigned mode) {
  // O_EXCL alone already refuses a link in the last component; O_NOFOLLOW says so outright.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return core::fail(sysError(errno, "open", path));
  // The error code is passed by value, so the close cannot overwrite it.
  auto failWith = [&](int err, std::string_view what) {
    ::close(fd);
    return core::fail(sysError(err, what, path));
  };
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failWith(errno, "write");
    }
    // A write may take only part of the data; the loop goes on from there.
    done += static_cast<size_t>(n);
  }
  // Set after the write, so the umask never narrows the bits the running program had.
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) return failWith(errno, "chmod");
  // Comes after fchmod so that the mode bits are flushed along with the data.
  if (::fsync(fd) != 0) return failWith(errno, "fsync");
  struct stat st {};
  // Asks the descriptor, not the path, which could name another file by now.
  if (::fstat(fd, &st) != 0) return failWith(errno, "stat");
  // Does not use failWith, which would close the descriptor a second time.
  if (::close(fd) != 0) return core::fail(sysError(errno, "close", path));
  return identityOf(st);
}

core::Result<FileIdentity> entryIdentity(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return core::fail(sysError(errno, "stat", path));
  return identityOf(st);
}

core::Status syncFolder(const std::filesystem::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return core::fail(sysError(errno, "open", folder));
  int rc = ::fsync(fd);
  // Saved before close can change it.
  int err = errno;
  ::close(fd);
  // Some file systems cannot sync a folder; the rename itself has happened.
  if (rc != 0 && err != EINVAL && err != ENOTSUP) return core::fail(sysError(err, "fsync", folder));
  return {};
}

core::Status hardLink(const std::filesystem::path& existing, const std::filesystem::path& link) {
  if (::link(existing.c_str(), link.c_str()) != 0) return core::fail(sysError(errno, "link", link));
  return {};
}

core::Status renameReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return core::fail(sysError(errno, "rename", from));
  return {};
}

bool folderWritable(const std::filesystem::path& folder) {
  return ::access(folder.c_str(), W_OK | X_OK) == 0;
}

bool isLinkUnsupported(const core::Error& err) {
  auto e = err.findErrno();
  // Also true for two different file systems (EXDEV) and for a file with too many links (EMLINK).
  return e && (*e == EPERM || *e == EOPNOTSUPP || *e == EXDEV || *e == EMLINK);
}

}  // namespace velmora::platform
