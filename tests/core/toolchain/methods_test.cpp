// The toolchain's local methods and their event, through a running local
// service whose toolchain folder lies in a temporary cache folder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>

#include "core/logging/app_dirs.hpp"
#include "support/event_stream.hpp"
#include "support/local_service.hpp"
#include "support/time_scale.hpp"
#include "toolchain_fixture.hpp"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;

const std::string kToken = "tok";

class RuntimeMethods : public ToolchainTest {
 protected:
  void SetUp() override {
    ToolchainTest::SetUp();
    // A skip in the base SetUp returns from that function only, so it has to be checked again
    // before a service is started.
    if (IsSkipped()) return;
    // Set before the service is made, so that the cache folder it works out lies under this test's
    // temporary root.
    setenv("XDG_CACHE_HOME", root_.path().c_str(), 1);
    service_ = std::make_unique<LocalService>(sampleOptions(kToken));
  }
  void TearDown() override {
    // TearDown also runs after a skipped SetUp, when service_ is still null.
    if (service_) service_->stop();
  }

  // The reply body of POST /local/<method>.
  std::string call(const std::string& method, const std::string& body) {
    auto c = service_->client();
    c->set_read_timeout(budget(std::chrono::seconds(60)));
    auto r = c->Post("/local/" + method, {{"Authorization", "Bearer " + kToken}}, body,
                     "application/json");
    // A transport failure becomes a text no reply can equal, so the caller's comparison fails and
    // shows it.
    if (!r) return "no reply";
    return r->body;
  }
  // The configuration travels as a JSON string inside the JSON body, not as a nested object;
  // dump() does the escaping.
  std::string configBody() const { return nlohmann::json{{"config_json", config()}}.dump(); }

  std::unique_ptr<LocalService> service_;
};

TEST_F(RuntimeMethods, StatusInstallUpdateAndCancel) {
  EXPECT_EQ(call("VideoRuntimeStatus", "ignored, not read"),
            R"({"ok":true,"data":{"ready":false}})");
  EXPECT_EQ(call("VideoRuntimeUpdateNeeded", configBody()),
            R"({"ok":true,"data":{"installed":false,"update":false}})");
  // Cancelling with no installation running is a success, not an error.
  EXPECT_EQ(call("CancelInstallVideoRuntime", "not read either"), R"({"ok":true,"data":null})");

  // Opened before the install is asked for, so that the first event, 0 percent, is not missed.
  EventStream events(*service_, kToken);
  EXPECT_EQ(call("InstallVideoRuntime", configBody()), R"({"ok":true,"data":null})");
  // The last file's last block already reads 100; the installation's own
  // 100 follows its "done" detail, and ends the stream's story.
  const std::string prefix = "event: vp:runtime:progress\ndata: ";
  const std::string last = prefix + "{\"percent\":100}\n\n";
  // Both conditions are needed: a stream ending in 100 may have stopped at the last file's last
  // block, and the "done" detail comes before the final 100.
  auto finished = [&] {
    std::string f = events.frames();
    return f.find("\"phase\":\"done\"") != std::string::npos && f.ends_with(last);
  };
  // The install reply and the events come over separate connections, so the last frames may arrive
  // after the reply and are waited for.
  auto deadline = std::chrono::steady_clock::now() + budget(std::chrono::seconds(10));
  while (!finished() && std::chrono::steady_clock::now() < deadline)
    events.readUntil("\x01 never sent", std::chrono::milliseconds(50));  // reads what arrives
  ASSERT_TRUE(finished()) << events.frames();
  std::vector<std::string> progress = events.dataOf("vp:runtime:progress");
  ASSERT_GE(progress.size(), 3u);
  EXPECT_EQ(progress.front(), "{\"percent\":0}");
  // With two files, 50 is the point where the first is complete and the second has not begun.
  EXPECT_NE(std::find(progress.begin(), progress.end(), "{\"percent\":50}"), progress.end());
  EXPECT_EQ(progress.back(), "{\"percent\":100}");
  expectInstalled(*core::videoRuntimeDir(), nlohmann::json::parse(config())["version"]);

  EXPECT_EQ(call("VideoRuntimeStatus", ""), R"({"ok":true,"data":{"ready":true}})");
  // configBody() reads the configuration anew on each call, so the next check compares the
  // installed version with 99.
  cloud().post("/__admin/runtime", {{"version", "99"}});
  EXPECT_EQ(call("VideoRuntimeUpdateNeeded", configBody()),
            R"({"ok":true,"data":{"installed":true,"update":true}})");
  // A configuration that cannot be read gives installed false even though the toolchain is there,
  // and the reply is still ok.
  EXPECT_EQ(call("VideoRuntimeUpdateNeeded", R"({"config_json":"not json"})"),
            R"({"ok":true,"data":{"installed":false,"update":false}})");
}

TEST_F(RuntimeMethods, BodiesThatDoNotDecodeAreTheMethodsErrors) {
  for (const char* method : {"InstallVideoRuntime", "VideoRuntimeUpdateNeeded"}) {
    // Here config_json is an object where a string is expected, so the body itself fails to
    // decode, before any configuration is read.
    std::string reply = call(method, R"({"config_json":{"version":"1"}})");
    EXPECT_EQ(reply.rfind(R"({"ok":false,"error":"json: cannot unmarshal object)", 0), 0u)
        << method << ": " << reply;
  }
  // "[]" is a proper string, so the body decodes and the failure comes from reading the
  // configuration, with a different prefix.
  EXPECT_EQ(call("InstallVideoRuntime", R"({"config_json":"[]"})")
                .rfind(R"({"ok":false,"error":"组件配置异常: )", 0),
            0u);
}

}  // namespace
}  // namespace velmora::testing
