/*
 * Runs apiRequestTo against a local FaultServer and checks both ends of the exchange: the Result
 * the caller gets and the request the server recorded. An HTTP error status still counts as
 * success here and hands back the body; a failed Result is expected only when no connection can be
 * made or the context is cancelled. Each test starts its own server, so recorded requests do not
 * mix between tests.
 */
#include "core/cloud/api_request.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/fault_server.hpp"
#include "support/time_scale.hpp"

namespace velmora::core {
namespace {

using testing::FaultServer;

// Gives an empty string for an absent header, so a missing one fails the comparison instead of
// dereferencing end().
std::string header(const httplib::Headers& h, const char* name) {
  auto it = h.find(name);
  return it == h.end() ? "" : it->second;
}

TEST(APIRequest, ReturnsTheBodyWhateverTheStatus) {
  FaultServer cloud;
  testing::Fault err;
  err.status = 500;
  err.statusBody = "{\"code\":500,\"msg\":\"boom\"}";
  cloud.fault("/api/client/version", err);
  auto body =
      apiRequestTo(cloud.url(""), Context::background(), "GET", "/api/client/version", "", "");
  ASSERT_TRUE(body) << body.error().message();
  EXPECT_EQ(*body, "{\"code\":500,\"msg\":\"boom\"}");
  auto seen = cloud.requestsFor("/api/client/version");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(header(seen[0].headers, "Content-Type"), "application/json");
  EXPECT_EQ(header(seen[0].headers, "Accept"), "application/json");
  // Counted rather than read through header(), which could not tell a missing header from an empty
  // one. An empty token has to leave the header out altogether.
  EXPECT_EQ(seen[0].headers.count("Authorization"), 0u);
}

TEST(APIRequest, SendsBodyAndToken) {
  FaultServer cloud;
  cloud.serve("/api/x", "{}");
  auto body =
      apiRequestTo(cloud.url(""), Context::background(), "POST", "/api/x", "{\"a\":1}", "tk");
  ASSERT_TRUE(body);
  auto seen = cloud.requestsFor("/api/x");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(header(seen[0].headers, "Authorization"), "Bearer tk");
}

TEST(APIRequest, UnreachableCloudIsARequestFailureWithItsCause) {
  // Keeps the port number after its server has been destroyed, so that the request goes to an
  // address where nothing listens.
  int port;
  {
    FaultServer gone;
    port = gone.port();
  }
  auto body = apiRequestTo("http://127.0.0.1:" + std::to_string(port), Context::background(), "GET",
                           "/api/client/version", "", "");
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().message().rfind("请求失败: ", 0), 0u) << body.error().message();
  EXPECT_TRUE(body.error().cause().has_value());
}

TEST(APIRequest, CancellationStopsTheRequest) {
  FaultServer cloud;
  testing::Fault slow;
  slow.headerDelay = std::chrono::milliseconds(3000);
  cloud.serve("/api/slow", "{}");
  cloud.fault("/api/slow", slow);
  Context ctx = Context::withCancel(Context::background());
  using Clock = std::chrono::steady_clock;
  std::atomic<Clock::time_point> cancelledAt{Clock::time_point::max()};
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Taken before cancel(), so the measured span covers the whole reaction to it.
    cancelledAt = Clock::now();
    ctx.cancel();
  });
  auto body = apiRequestTo(cloud.url(""), ctx, "GET", "/api/slow", "", "");
  const auto returnedAt = Clock::now();
  // Joining first makes sure the thread has stored cancelledAt before it is read below.
  canceller.join();
  ASSERT_FALSE(body);
  EXPECT_TRUE(body.error().has(ErrorCode::Cancelled));
  // A silent server must not hold the cancel up until libcurl's next progress tick (1 s).
  EXPECT_LT(returnedAt - cancelledAt.load(), testing::tightBudget(std::chrono::milliseconds(700)));
}

}  // namespace
}  // namespace velmora::core
