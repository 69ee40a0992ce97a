// The port range at start-up: fixed ports, since the range itself is under test.
#include "localserver/listener.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

#include "core/logging/log.hpp"
#include "support/fixed_ports.hpp"

namespace velmora::localserver {
namespace {

// Checks how Listen walks a run of consecutive ports, by occupying some first and then comparing
// the port it returns with the lines it logs. The fixture stops a case when something else already
// holds the range, since that would shift the expected port. A LogLines must be built before
// Listen is called so that the skipped ports are counted.
struct LogLines {
  std::mutex mu;
  std::vector<std::string> lines;
  core::LogObserver obs{[this](std::string_view l) {
    std::lock_guard lk(mu);
    if (l.find("[local] 端口") == 0) lines.emplace_back(l);
  }};
};

using testing::HeldPort;
constexpr int kBase = testing::kStartPortBase;

// Every case starts with the whole range free, or fails naming who holds it.
class Listen : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string holders = testing::startPortRangeHolders();
    ASSERT_TRUE(holders.empty()) << holders;
  }
};

TEST_F(Listen, SkipsTakenPortsWithOneLogLineEach) {
  HeldPort a(kBase), b(kBase + 1);
  ASSERT_TRUE(a.ok() && b.ok());
  LogLines log;
  // With 48923 and 48924 held, the third try, 48925, is the first that can succeed.
  auto l = localserver::Listen(kBase, 10);
  ASSERT_TRUE(l) << l.error().message();
  EXPECT_EQ(l->port, kBase + 2);
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_EQ(log.lines[0].rfind("[local] 端口 48923 不可用，尝试下一个: ", 0), 0u) << log.lines[0];
  EXPECT_EQ(log.lines[1].rfind("[local] 端口 48924 不可用，尝试下一个: ", 0), 0u) << log.lines[1];
}

TEST_F(Listen, ExhaustedRangeIsAnError) {
  std::vector<std::unique_ptr<HeldPort>> holders;
  for (int i = 0; i < 10; ++i) holders.push_back(std::make_unique<HeldPort>(kBase + i));
  LogLines log;
  auto l = localserver::Listen(kBase, 10);
  ASSERT_FALSE(l);
  EXPECT_EQ(l.error().message(), "端口 48923-48932 均不可用");
  // The tenth failure is logged too, although no port is left to try after it.
  EXPECT_EQ(log.lines.size(), 10u);
}

TEST_F(Listen, ASecondListenerDoesNotShareThePort) {
  auto first = localserver::Listen(kBase, 10);
  ASSERT_TRUE(first);
  // The first listener is still open, so the first of these two tries has to fail and the second
  // must succeed.
  auto second = localserver::Listen(first->port, 2);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->port, first->port + 1);
}

}  // namespace
}  // namespace velmora::localserver
