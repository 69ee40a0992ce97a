#include "app/update/download.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/cloud/api_request.hpp"
#include "support/fault_server.hpp"

namespace velmora::app::update {
namespace {

using namespace std::chrono_literals;

TEST(UpdateDownload, ElapsedTimesRoundToWholeMilliseconds) {
  struct Case {
    std::chrono::nanoseconds d;
    const char* want;
  };
  const Case cases[] = {
      {350'400us, "350ms"},
      {350'600us, "351ms"},
      {999'600us, "1s"},
      {1'234'567'891ns, "1.235s"},
      {1'234'499'999ns, "1.234s"},
      {123'456'700us, "2m3.457s"},
      {400us, "0s"},
  };
  for (const auto& c : cases) EXPECT_EQ(elapsedText(c.d), c.want) << c.d.count() << "ns";
}

// A signed size no memory can hold is refused in words before anything is asked.
TEST(UpdateDownload, ASizeBeyondMemoryIsRefusedNotThrown) {
  // A sanitizer's operator new ends the process on such a size instead of throwing.
  if (std::getenv("VELMORA_TEST_SANITIZER")) GTEST_SKIP() << "not under a sanitizer";
  testing::FaultServer server;
  server.serve("/velmora", "build");
  ReleaseStatement statement;
  statement.size = uint64_t(1) << 62;
  core::Result<std::string> got = core::fail(core::Error::make("not run"));
  EXPECT_NO_THROW(got = downloadRelease(core::cloudHTTPClient(), server.url("/velmora"),
                                        AddressRule::HttpsOrLoopbackHttp, statement, {}, {}));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "内存不足，无法接收 4611686018427387904 字节的更新文件");
  EXPECT_TRUE(server.requestsFor("/velmora").empty());
}

}  // namespace
}  // namespace velmora::app::update
