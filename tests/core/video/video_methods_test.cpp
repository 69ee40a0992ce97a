// The video local methods and their events through a running local service.
#include <gtest/gtest.h>

#include <future>

#include "support/event_stream.hpp"
#include "support/local_service.hpp"
#include "support/time_scale.hpp"
#include "video_env.hpp"

namespace velmora::localserver {
namespace {

using namespace velmora::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Json = nlohmann::json;

const std::string kToken(64, 'v');

ServerOptions options() {
  ServerOptions o = sampleOptions(kToken);
  o.windowSecret = "secret";
  return o;
}

// Connection: close lets the exchange end with the reply, and the long wait leaves room for a
// whole encode. Status 200 is expected even when a job is refused, because failure is told by "ok"
// in the body.
Json call(const LocalService& svc, const std::string& method, const std::string& body) {
  std::string r =
      "POST /local/" + method + " HTTP/1.1\r\nHost: " + svc.host() +
      "\r\nConnection: close\r\nAuthorization: Bearer " + kToken +
      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\n\r\n" + body;
  std::string raw = rawExchange(svc.port(), r, budget(2min));
  EXPECT_EQ(statusOf(raw), 200) << raw;
  // With exceptions off, a reply that is not JSON becomes a discarded value, and the caller's
  // checks fail instead of the test throwing.
  return Json::parse(bodyOf(raw), nullptr, false);
}

TEST(VideoMethods, ProcessProbeCancelAndFissionThroughTheService) {
  if (!ffmpegAvailable()) GTEST_SKIP() << "needs Debian's ffmpeg and ffprobe in /usr/bin";
  // The surroundings come before the service, and so outlive it, because they change environment
  // variables of the whole process.
  VideoEnv env;
  const fs::path in = makeTestVideo(env.folder("src") / "a.mp4", {.width = 180, .height = 320});
  const fs::path out = env.folder("out");
  LocalService svc(options());
  // The stream is opened before any job starts, so the early progress events are not missed.
  testing::EventStream events(svc, kToken);

  Json probe = call(svc, "ProbeVideoFile", Json{{"path", in.string()}}.dump());
  ASSERT_EQ(probe["ok"], true) << probe;
  std::vector<std::string> keys;
  for (auto& [k, v] : probe["data"].items()) keys.push_back(k);
  EXPECT_EQ(keys.size(), 8u);
  EXPECT_EQ(probe["data"]["width"], 180);

  Json req{{"id", "m1"},
           {"input", in.string()},
           {"output_dir", out.string()},
           {"file_mode", "saveas"},
           {"scale_min", 270},
           {"scale_max", 540}};
  // The request travels as a string inside the outer JSON and is therefore encoded twice.
  Json r = call(svc, "ProcessVideoFile", Json{{"req_json", req.dump()}}.dump());
  ASSERT_EQ(r["ok"], true) << r;
  EXPECT_EQ(r["data"], (Json{{"status", "done"}, {"output", (out / "a_拉伸720P.mp4").string()}}));
  // Events come over a connection of their own and may trail the reply, so the list is read only
  // once the closing 100 has arrived.
  ASSERT_TRUE(events.readUntil(R"({"id":"m1","percent":100})", budget(20s)));
  std::vector<int> pct;
  for (const auto& d : events.dataOf("vp:process:progress")) {
    // rfind with position 0 is a prefix test; it also pins the order of the keys, id before
    // percent.
    EXPECT_EQ(d.rfind(R"({"id":"m1","percent":)", 0), 0u) << d;
    pct.push_back(Json::parse(d)["percent"]);
  }
  ASSERT_FALSE(pct.empty());
  EXPECT_TRUE(std::is_sorted(pct.begin(), pct.end()));
  EXPECT_EQ(pct.back(), 100);
  EXPECT_EQ(std::count(pct.begin(), pct.end(), 100), 1);

  // A copied original sends no event.
  Json same{{"id", "m2"}, {"input", in.string()}, {"output_dir", out.string()}};
  Json c = call(svc, "ProcessVideoFile", Json{{"req_json", same.dump()}}.dump());
  EXPECT_EQ(c["data"]["output"], (out / "a.mp4").string());

  EXPECT_EQ(call(svc, "CancelProcessVideo", R"({"id":"none"})"),
            Json::parse(R"({"ok":true,"data":null})"));
  // The outer JSON is valid here and only the inner text is broken, so the inner decoding is what
  // must report the failure.
  EXPECT_EQ(call(svc, "ProcessVideoFile", R"({"req_json":"{"})")["ok"], false);

  Json fr{{"id", "m3"},
          {"input", in.string()},
          {"output_dir", out.string()},
          {"mode", "fast"},
          {"count", 2}};
  Json f = call(svc, "FissionVideo", Json{{"req_json", fr.dump()}}.dump());
  ASSERT_EQ(f["ok"], true) << f;
  EXPECT_EQ(f["data"]["status"], "done");
  EXPECT_EQ(f["data"]["outputs"],
            (Json{(out / "a_裂变1.mp4").string(), (out / "a_裂变2.mp4").string()}));
  ASSERT_EQ(f["data"]["manifest"].size(), 2u);
  EXPECT_EQ(f["data"]["manifest"][0]["name"], "a_裂变1.mp4");
  EXPECT_EQ(f["data"]["manifest"][1]["sha256"].get<std::string>().size(), 64u);
  // Waiting for m3, which ran after m2, gives any event of m2 time to show up; otherwise its
  // absence below would prove little.
  ASSERT_TRUE(events.readUntil(R"({"id":"m3","percent":100})", budget(20s)));
  for (const auto& d : events.dataOf("vp:process:progress"))
    EXPECT_EQ(d.find(R"("id":"m2")"), std::string::npos) << d;
}

}  // namespace
}  // namespace velmora::localserver
