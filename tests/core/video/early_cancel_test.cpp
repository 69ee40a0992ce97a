// A cancel that overtakes its job's request, through a running local service:
// one cancel is enough, and no FFmpeg starts for the job.
#include <gtest/gtest.h>

#include "support/local_service.hpp"
#include "video_env.hpp"

namespace velmora::localserver {
namespace {

using namespace velmora::testing;
namespace fs = std::filesystem;
using Json = nlohmann::json;

const std::string kToken(64, 'c');

Json call(const LocalService& svc, const std::string& method, const Json& body) {
  auto r = svc.postLocal(method, body.dump(), kToken);
  // A job that fails is still answered with status 200; its failure is in the body's ok and error
  // members. Parsing runs without exceptions, so a malformed reply becomes a discarded value that
  // fails the caller's comparison.
  EXPECT_EQ(r.status, 200) << r.body;
  return Json::parse(r.body, nullptr, false);
}

TEST(VideoMethods, ACancelBeforeTheRequestEndsThatJobAsCancelledWithoutStartingFfmpeg) {
  if (!ffmpegAvailable()) GTEST_SKIP() << "needs Debian's ffmpeg and ffprobe in /usr/bin";
  VideoEnv env;
  const fs::path in = makeTestVideo(env.folder("src") / "a.mp4", {.width = 180, .height = 320});
  const fs::path out = env.folder("out");
  // Puts a wrapper in front of FFmpeg that notes its runs, which loggedRuns then returns.
  env.wrapFfmpeg();
  LocalService svc(sampleOptions(kToken));

  const Json process{{"id", "e1"},
                     {"input", in.string()},
                     {"output_dir", out.string()},
                     {"file_mode", "saveas"},
                     {"scale_min", 360},
                     {"scale_max", 720}};
  // Has its own id, so the cancel sent for one job cannot count for the other.
  const Json fission{{"id", "e2"},
                     {"input", in.string()},
                     {"output_dir", out.string()},
                     {"file_mode", "saveas"},
                     {"mode", "deep"},
                     {"count", 2}};
  struct Case {
    const char* method;
    const Json& request;
  } cases[] = {{"ProcessVideoFile", process}, {"FissionVideo", fission}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    const std::string id = c.request["id"];
    // No job with this id exists yet, but the cancel is still answered as a success with null
    // data.
    EXPECT_EQ(call(svc, "CancelProcessVideo", Json{{"id", id}}),
              Json::parse(R"({"ok":true,"data":null})"));
    // The request travels as JSON text inside a string member, hence the inner dump.
    Json r = call(svc, c.method, Json{{"req_json", c.request.dump()}});
    EXPECT_EQ(r, (Json{{"ok", false}, {"error", "已取消"}}));
    // The streamed message is evaluated only when the check fails, so front is not called on an
    // empty list.
    EXPECT_TRUE(env.loggedRuns().empty()) << env.loggedRuns().front();
    EXPECT_TRUE(filesIn(out).empty());
  }
  // The cancel was used up by its job: the same id runs when sent again.
  Json again = call(svc, "ProcessVideoFile", Json{{"req_json", process.dump()}});
  ASSERT_EQ(again["ok"], true) << again;
  EXPECT_EQ(again["data"]["output"], (out / "a_拉伸720P.mp4").string());
  // Also shows that the wrapper does record runs, without which the empty lists above would prove
  // nothing.
  EXPECT_FALSE(env.loggedRuns().empty());
}

}  // namespace
}  // namespace velmora::localserver
