#include "app/update/download.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/cloud/api_request.hpp"
#include "support/fault_server.hpp"

namespace velmora::app::update {
namespace {

using namespace std::chrono_literals;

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
