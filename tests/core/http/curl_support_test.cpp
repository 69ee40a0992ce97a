/*
 * These tests run real transfers through curlPerform and check what kind of error comes back when
 * they fail. The errors then go through the same classifiers the download code uses, so the tests
 * tie libcurl's failures to the decisions to retry, to give up or to report a time-out.
 */
#include "core/http/curl_support.hpp"

#include <gtest/gtest.h>

#include "core/errors/structured.hpp"
#include "support/fault_server.hpp"

namespace velmora::core {
namespace {

// The body is thrown away, but the callback must return the full size, since libcurl takes any
// other number as a write error. The plus sign turns the lambda into a plain function pointer,
// which a variadic call like this one needs.
Status fetch(const std::string& url, const Context& ctx = Context::background()) {
  CurlEasy h = newCurlEasy();
  curl_easy_setopt(h.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(h.get(), CURLOPT_CONNECTTIMEOUT_MS, 3000L);
  curl_easy_setopt(
      h.get(), CURLOPT_WRITEFUNCTION, +[](char*, size_t s, size_t n, void*) { return s * n; });
  return curlPerform(h.get(), ctx);
}

TEST(CurlErrors, FailuresKeepTheirKindForTheRetryDecision) {
  // The ending .invalid is reserved and never resolves, so this fails at the name lookup.
  auto unresolvable = fetch("http://velmora-no-such-host.invalid/");
  ASSERT_FALSE(unresolvable);
  EXPECT_TRUE(unresolvable.error().has(ErrorCode::DnsResolution)) << unresolvable.error().message();
  EXPECT_EQ(classifyNetErr(unresolvable.error()), DlErrKind::Fatal);

  // The server picks a port and is gone at the end of the block, so nothing should be listening
  // there when the next request connects.
  int port;
  {
    testing::FaultServer gone;
    port = gone.port();
  }
  auto refused = fetch("http://127.0.0.1:" + std::to_string(port) + "/");
  ASSERT_FALSE(refused);
  // The errno has to be kept inside the error, because the decision to retry a refused connection
  // depends on it.
  EXPECT_EQ(refused.error().findErrno(), ECONNREFUSED) << refused.error().message();
  EXPECT_EQ(classifyNetErr(refused.error()), DlErrKind::Retryable);
}

TEST(CurlErrors, ADoneContextStopsTheTransferWithItsOwnError) {
  testing::FaultServer slow;
  testing::Fault f;
  // The head comes after 2000 ms and the context ends after 100 ms, well before the connect limit
  // of 3000 ms, so the context is what stops the transfer.
  f.headerDelay = std::chrono::milliseconds(2000);
  slow.serve("/x", "body");
  slow.fault("/x", f);
  Context ctx = Context::withTimeout(Context::background(), std::chrono::milliseconds(100));
  auto st = fetch(slow.url("/x"), ctx);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().is(errDeadlineExceeded()));
  // The live background context is passed on purpose: the time-out must be recognised from the
  // error alone.
  EXPECT_EQ(dlClassifyError(Context::background(), st.error()).message(),
            "TIMEOUT|下载超时: context deadline exceeded");
}

}  // namespace
}  // namespace velmora::core
