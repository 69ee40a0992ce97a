// The port range at start-up: fixed ports, since the range itself is under test.
#include "localserver/listener.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include "core/logging/log.hpp"

namespace velmora::localserver {
namespace {

// Holds a port the way another program would.
class PortHolder {
 public:
  explicit PortHolder(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    // Earlier tests leave connections to these ports in TIME_WAIT.
    int yes = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(fd_, 1) == 0;
  }
  ~PortHolder() { close(fd_); }
  bool ok() const { return ok_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

struct LogLines {
  std::mutex mu;
  std::vector<std::string> lines;
  core::LogObserver obs{[this](std::string_view l) {
    std::lock_guard lk(mu);
    if (l.find("[local] 端口") == 0) lines.emplace_back(l);
  }};
};

constexpr int kBase = 48923;

TEST(Listen, SkipsTakenPortsWithOneLogLineEach) {
  PortHolder a(kBase), b(kBase + 1);
  ASSERT_TRUE(a.ok() && b.ok()) << "ports 48923/48924 busy before the test";
  LogLines log;
  auto l = Listen(kBase, 10);
  ASSERT_TRUE(l) << l.error().message();
  EXPECT_EQ(l->port, kBase + 2);
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_EQ(log.lines[0].rfind("[local] 端口 48923 不可用，尝试下一个: ", 0), 0u) << log.lines[0];
  EXPECT_EQ(log.lines[1].rfind("[local] 端口 48924 不可用，尝试下一个: ", 0), 0u) << log.lines[1];
}

TEST(Listen, ExhaustedRangeIsAnError) {
  std::vector<std::unique_ptr<PortHolder>> holders;
  for (int i = 0; i < 10; ++i) holders.push_back(std::make_unique<PortHolder>(kBase + i));
  LogLines log;
  auto l = Listen(kBase, 10);
  ASSERT_FALSE(l);
  EXPECT_EQ(l.error().message(), "端口 48923-48932 均不可用");
  EXPECT_EQ(log.lines.size(), 10u);
}

TEST(Listen, ASecondListenerDoesNotShareThePort) {
  auto first = Listen(kBase, 10);
  ASSERT_TRUE(first);
  auto second = Listen(first->port, 2);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->port, first->port + 1);
}

}  // namespace
}  // namespace velmora::localserver
