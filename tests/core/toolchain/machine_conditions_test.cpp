// Installs under machine conditions only root can make for real: a private
// network namespace with no name service, a folder that cannot be moved (a
// mount point), and a full disk (a tiny tmpfs). Skipped, with the reason,
// where they cannot be made.
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/cloud/api_base.hpp"
#include "core/toolchain/install_file.hpp"
#include "core/toolchain/runtime_layout.hpp"
#include "support/fault_server.hpp"
#include "toolchain_fixture.hpp"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;

// Brings the namespace's loopback interface up (a new namespace has it down).
bool loopbackUp() {
  // Interface flags are read and set through ioctls that need some open socket as a handle;
  // nothing is ever sent on this one.
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0) return false;
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  // The current flags are read first so that the write below only adds to them. A failed read
  // leaves ok false, and the && then skips the write.
  bool ok = ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
  ok = ok && ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
  close(s);
  return ok;
}

TEST(ToolchainNetwork, AFailedNameLookupIsFatalAndNoOtherSourceIsAsked) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a private network namespace";
  // unshare moves the calling thread only. Threads started later inherit the namespace, so this
  // has to come before the fault server and the HTTP client are made.
  if (unshare(CLONE_NEWNET) != 0)
    GTEST_SKIP() << "cannot make a network namespace: " << std::strerror(errno);
  ASSERT_TRUE(loopbackUp());
  // Everything from here on, the mirror included, lives in the namespace.
  FaultServer mirror;
  mirror.serve("/ffmpeg.gz", "archive bytes");
  TempDir dir;
  core::RuntimeHttp http;
  // The .invalid top-level domain is reserved and does not resolve, so the first source fails at
  // the lookup. The mirror is reachable by address, so its empty request list shows that it was
  // not asked, rather than that it could not be.
  core::VideoRuntimeFile file{"http://toolchain.invalid/ffmpeg.gz", mirror.url("/ffmpeg.gz"),
                              std::string(64, 'a')};
  LogLines log;
  auto st = core::installRuntimeFile(http, core::Context::background(), "ffmpeg",
                                     dir.path() / "ffmpeg.gz", {}, file, "http://unused");
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().has(core::ErrorCode::DnsResolution)) << st.error().message();
  EXPECT_EQ(st.error().message().find("组件下载失败"), std::string::npos) << st.error().message();
  EXPECT_TRUE(log.contains("（致命，耗时"));
  EXPECT_TRUE(mirror.requests().empty());
}

// A mount the test makes, undone when it ends.
class Mount {
 public:
  // target_ is set only when the mount succeeds. ok() and release() both read an empty path as
  // "nothing mounted".
  Mount(const char* source, const fs::path& target, const char* type, unsigned long flags,
        const char* data) {
    fs::create_directories(target);
    if (::mount(source, target.c_str(), type, flags, data) == 0) {
      target_ = target;
    } else {
      error_ = std::strerror(errno);
    }
  }
  ~Mount() { release(); }
  // MNT_DETACH takes the mount out of the tree even while files in it are open. Clearing target_
  // makes a second call do nothing, so a test can release early and leave the destructor to run.
  void release() {
    if (!target_.empty()) ::umount2(target_.c_str(), MNT_DETACH);
    target_.clear();
  }
  bool ok() const { return !target_.empty(); }
  const std::string& error() const { return error_; }

 private:
  fs::path target_;
  std::string error_;
};

TEST_F(ToolchainTest, AFolderThatCannotMoveKeepsTheOldToolchainAndTheStagedOne) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make the toolchain folder a mount point";
  auto t = makeToolchain();
  ASSERT_TRUE(install(*t));
  cloud().post("/__admin/runtime", {{"version", "6.0"}});
  // Binding the folder onto itself leaves its contents visible but makes it a mount point, which
  // the kernel refuses to rename. The first install has to be finished by now, so that there is an
  // old toolchain to keep.
  Mount pinned(dir().c_str(), dir(), nullptr, MS_BIND, nullptr);
  if (!pinned.ok()) GTEST_SKIP() << "cannot bind-mount: " << pinned.error();

  auto st = install(*t);
  ASSERT_FALSE(st);
  // rfind with position 0 tests for a prefix; the system's own reason follows it.
  EXPECT_EQ(st.error().message().rfind("旧组件目录清理失败（文件可能被占用）: ", 0), 0u)
      << st.error().message();
  EXPECT_TRUE(t->ready(dir()));
  EXPECT_TRUE(core::runtimeFileInstalled(staging(), "ffmpeg"));
  EXPECT_TRUE(core::runtimeFileInstalled(staging(), "ffprobe"));

  pinned.release();
  // Drops the requests of the two earlier runs, so that the list below holds only what the retry
  // fetched.
  clearRequests();
  ASSERT_TRUE(install(*t));
  EXPECT_TRUE(archiveRequests().empty()) << "the staged files were fetched again";
  expectInstalled(dir(), "6.0");
  EXPECT_FALSE(fs::exists(staging()));
}

TEST_F(ToolchainTest, AFullDiskEndsTheInstallationAtTheFirstFailedWrite) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a small tmpfs";
  // Mounted before the install, so that the staged download lands on the 64 KiB disk. The mount is
  // declared before the toolchain and is therefore undone after it is destroyed.
  Mount small("tmpfs", root_.path() / "runtime", "tmpfs", 0, "size=64k");
  if (!small.ok()) GTEST_SKIP() << "cannot mount tmpfs: " << small.error();
  auto t = makeToolchain();
  auto st = install(*t);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message().find("No space left on device"), std::string::npos)
      << st.error().message();
  // A single request means no second pass, no other source and no second file after the failed
  // write.
  EXPECT_EQ(archiveRequests().size(), 1u);
}

}  // namespace
}  // namespace velmora::testing
