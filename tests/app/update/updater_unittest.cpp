/*
 * Pins the order and wording of the updater's early refusals, and the format of its key setting.
 * Each case fills an UpdaterSettings with its own key, address rule, program path and folder
 * answer, so no real program is touched. One downloadAndUpdate call is made under a log observer,
 * then its error and log lines are checked. A second call on the same updater shows that the
 * refusal released the busy state.
 */
#include "app/update/updater.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "core/logging/log.hpp"
#include "test_signer.hpp"

namespace velmora::app::update {
namespace {

namespace fs = std::filesystem;

// Refusals that come before anything is fetched: the network is never reached
// (the addresses name a port nothing listens on, and a fetch would fail otherwise).
TEST(Updater, RefusesBeforeFetchingAnything) {
  testing::TestSigner signer;
  struct Case {
    const char* name;
    std::string url;
    AddressRule rule;
    bool withKey;
    core::Result<fs::path> exe;
    bool writable;
    std::string want;  // the whole error, or its start when prefix
    bool prefix = false;
    std::string logLine;  // a line that must have been logged
  };
  const fs::path exe = "/opt/velmora/velmora";
  // Each row meets the conditions checked before its own: the "no key" rows, for instance, use
  // addresses their rule accepts. Both rules appear there, since the missing key must stop either
  // kind of program.
  const std::vector<Case> cases = {
      {"empty", "", AddressRule::HttpsOrLoopbackHttp, true, exe, true, "下载地址为空"},
      {"desktop refuses loopback http", "http://127.0.0.1:1/velmora", AddressRule::HttpsOnly, true,
       exe, true, "下载地址必须是 https 地址"},
      {"no key", "https://127.0.0.1:1/velmora", AddressRule::HttpsOnly, false, exe, true,
       "本程序未配置更新公钥，无法自动更新"},
      {"no key, test host", "http://127.0.0.1:1/velmora", AddressRule::HttpsOrLoopbackHttp, false,
       exe, true, "本程序未配置更新公钥，无法自动更新"},
      {"path unknown", "http://127.0.0.1:1/velmora", AddressRule::HttpsOrLoopbackHttp, true,
       core::fail(core::Error::make("readlink: no such file")), true,
       "获取当前程序路径失败: readlink: no such file", false,
       "自更新失败：获取当前程序路径异常 readlink: no such file"},
      {"path deleted", "http://127.0.0.1:1/velmora", AddressRule::HttpsOrLoopbackHttp, true,
       fs::path("/opt/velmora/velmora (deleted)"), true, "获取当前程序路径失败: ", true,
       "自更新失败：获取当前程序路径异常 "},
      {"folder read-only", "http://127.0.0.1:1/velmora", AddressRule::HttpsOrLoopbackHttp, true,
       exe, false, "应用更新失败: 目录不可写: /opt/velmora", false,
       "应用更新失败：目录不可写: /opt/velmora"},
  };
  for (const auto& c : cases) {
    UpdaterSettings s;
    if (c.withKey) s.publicKey = signer.publicKey();
    s.addressRule = c.rule;
    // The lambdas hold c by reference, which is fine as the updater lives only within this pass of
    // the loop.
    s.executablePath = [&c] { return c.exe; };
    s.folderWritable = [&c](const fs::path&) { return c.writable; };
    Updater updater(std::move(s));
    std::vector<std::string> lines;
    core::Status st;
    {
      // The observer lives only in this block, so the lines of the second call below are not
      // collected.
      core::LogObserver watch([&](std::string_view l) { lines.emplace_back(l); });
      st = updater.downloadAndUpdate(c.url);
    }
    ASSERT_FALSE(st) << c.name;
    if (c.prefix) {
      EXPECT_TRUE(st.error().message().starts_with(c.want))
          << c.name << ": " << st.error().message();
    } else {
      EXPECT_EQ(st.error().message(), c.want) << c.name;
    }
    if (!c.logLine.empty()) {
      bool seen = false;
      for (const auto& l : lines) seen = seen || l.find(c.logLine) != std::string::npos;
      EXPECT_TRUE(seen) << c.name;
    }
    // Nothing is kept busy by a refusal.
    auto again = updater.downloadAndUpdate(c.url);
    ASSERT_FALSE(again);
    EXPECT_NE(again.error().message(), kBusyText) << c.name;
  }
}

TEST(Updater, KeySettingIsTheBase64OfThirtyTwoBytes) {
  EXPECT_FALSE(keyFromSetting("").has_value());
  EXPECT_FALSE(keyFromSetting("not base64").has_value());
  // Valid Base64, refused for its length alone: 31 bytes decode where 32 are needed.
  EXPECT_FALSE(keyFromSetting(encodeBase64(std::string(31, 'k'))).has_value());
  auto key = keyFromSetting(encodeBase64(std::string(32, 'k')));
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ((*key)[31], 'k');
}

}  // namespace
}  // namespace velmora::app::update
