/*
 * Checks how the release check reads replies of different shapes from the version address. A local
 * server answers a chosen body, the check runs against it, and its log lines are collected for
 * that one call. A malformed reply must give one fixed message to the caller, while the log line
 * names the member at fault. Members that are absent or null are no fault and read as empty, so
 * such a reply still succeeds.
 */
#include "app/update/check.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/logging/log.hpp"
#include "support/fault_server.hpp"

namespace velmora::app::update {
namespace {

using nlohmann::json;

// The release check against a real server answering body at the version path.
struct VersionEndpoint {
  testing::FaultServer server;
  std::vector<std::string> lines;

  core::Result<localserver::Payload> check(const std::string& body) {
    // The body must be in place before the check asks for it. The same path is served anew for
    // each case, so one endpoint can run a whole table.
    server.serve(kVersionPath, body);
    // Without this a line from an earlier case could satisfy logged() for the current one.
    lines.clear();
    // The observer lives until check() returns, so it sees the lines of this call only. They are
    // copied because the view is only lent to the callback.
    core::LogObserver watch([this](std::string_view l) { lines.emplace_back(l); });
    return checkForUpdate(server.url(""), "2.2.5.0", "2.2.5");
  }
  // Looks for the text anywhere in a line, so whatever the logger puts around the message doesn't
  // matter.
  bool logged(const std::string& text) const {
    for (const auto& l : lines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
};

TEST(CheckForUpdate, AReplyWhoseMembersHaveTheWrongTypesFailsLikeOneThatIsNotJson) {
  struct Case {
    const char* body;
    const char* fault;  // what the log line names
  };
  // Nothing is converted: "200" is not a code, 1 is not a boolean, and 200.5 fails because a code
  // must be whole. A reply with code 500 has its msg checked too, and a list around a good object
  // is still refused.
  const Case cases[] = {
      {R"({"code":200,"data":{"version":5}})", "data.version is number"},
      {R"({"code":200,"data":{"version":9.1}})", "data.version is number"},
      {R"({"code":200,"data":{"version":["9.0.0"]}})", "data.version is array"},
      {R"({"code":200,"data":{"version":"9.0.0","force_update":"yes"}})",
       "data.force_update is string"},
      {R"({"code":200,"data":{"version":"9.0.0","force_update":1}})",
       "data.force_update is number"},
      {R"({"code":200,"data":{"version":"9.0.0","download_url":{"href":"https://x"}}})",
       "data.download_url is object"},
      {R"({"code":200,"data":{"version":"9.0.0","notes":false}})", "data.notes is boolean"},
      {R"({"code":200,"data":"9.0.0"})", "data is string"},
      {R"({"code":200,"data":[{"version":"9.0.0"}]})", "data is array"},
      {R"({"code":"200","data":{"version":"9.0.0"}})", "code is string"},
      {R"({"code":200.5,"data":{"version":"9.0.0"}})", "code is number"},
      {R"({"code":500,"msg":7})", "msg is number"},
      {R"([{"code":200}])", "reply is not an object"},
      {R"("9.0.0")", "reply is not an object"},
      {"<html>maintenance</html>", "invalid JSON"},
  };
  VersionEndpoint cloud;
  for (const auto& c : cases) {
    auto got = cloud.check(c.body);
    ASSERT_FALSE(got) << c.body << " answered " << got->dump();
    // The caller sees the same words and the Decode code for each of these faults. Only the log
    // tells them apart.
    EXPECT_EQ(got.error().message(), "解析版本信息失败") << c.body;
    EXPECT_TRUE(got.error().has(core::ErrorCode::Decode)) << c.body;
    EXPECT_TRUE(cloud.logged(std::string("检查更新失败：版本信息解析异常 错误=") + c.fault))
        << c.body;
  }
}

TEST(CheckForUpdate, AbsentAndNullMembersReadAsEmpty) {
  struct Case {
    const char* body;
    json want;
  };
  // Builds the complete expected payload, so a member that is missing from the reply or added to
  // it fails the comparison too.
  auto info = [](const char* url, bool force, bool hasUpdate, const char* latest,
                 const char* notes) {
    return json{{"current", "2.2.5"},      {"download_url", url}, {"force_update", force},
                {"has_update", hasUpdate}, {"latest", latest},    {"notes", notes}};
  };
  // A missing or null version can't be newer, so has_update is false and latest is empty. An
  // unknown member such as "extra" is ignored, even beside a newer version.
  const Case cases[] = {
      {R"({"code":200,"data":{"version":"9.0.0","download_url":"https://dl/v","force_update":true,"notes":"n"}})",
       info("https://dl/v", true, true, "9.0.0", "n")},
      // A forced release that is not newer still says it is forced.
      {R"({"code":200,"data":{"version":"2.2.5","force_update":true}})",
       info("", true, false, "2.2.5", "")},
      {R"({"code":200,"data":{"version":null,"download_url":null,"force_update":null,"notes":null}})",
       info("", false, false, "", "")},
      {R"({"code":200,"data":{"version":"9.0.0","extra":5}})", info("", false, true, "9.0.0", "")},
      {R"({"code":200,"data":null})", info("", false, false, "", "")},
      {R"({"code":200})", info("", false, false, "", "")},
  };
  VersionEndpoint cloud;
  for (const auto& c : cases) {
    auto got = cloud.check(c.body);
    ASSERT_TRUE(got) << c.body << ": " << got.error().message();
    // Both sides are compared as parsed values, so the order of the members in the payload doesn't
    // matter.
    EXPECT_EQ(json::parse(got->dump()), c.want) << c.body;
  }
}

}  // namespace
}  // namespace velmora::app::update
