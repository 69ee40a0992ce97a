// ProbeLocalVideoMetaList through a running local service: the answers of
// ProbeLocalVideoMeta for many files in one call, blocking and deferred.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/media/box_builder.hpp"
#include "localserver/deferred_calls.hpp"
#include "localserver/methods_media.hpp"
#include "support/event_stream.hpp"
#include "support/eventually.hpp"
#include "support/local_service.hpp"
#include "support/temp_dir.hpp"
#include "support/time_scale.hpp"

namespace velmora::localserver {
namespace {

using namespace std::chrono_literals;
using testing::budget;
using testing::LocalService;
using Json = nlohmann::json;

// Builds small MP4 files in a temporary folder, asks the service to probe many of them in one
// call, and checks that the answers match those of the single probe, in the same order. Every call
// goes through post, where the optional id picks the mode: without one the reply holds the result,
// with one the reply only accepts the call and the outcome arrives on the event stream. That
// stream has to be open before a deferred call is made.
const std::string kToken = "tok";

using Reply = LocalService::Reply;

Reply post(const LocalService& svc, const std::string& method, const std::string& body,
           const std::optional<std::string>& id = std::nullopt) {
  return svc.postLocal(method, body, kToken, id);
}

Json listBody(const std::vector<std::string>& paths) {
  // The inner pair of a string and a value makes this a JSON object with one key, not an array.
  return Json{{"paths", paths}};
}

// A playable-looking MP4 of the given shape: header, movie box, some media bytes.
std::string mp4(uint32_t w, uint32_t h, uint32_t durationMs, size_t mediaBytes) {
  using namespace velmora::testing;
  // With 1000 as the third argument, the duration reads back unchanged in milliseconds: 15500 in
  // gives a duration_ms of 15500.
  return ftyp() + simpleMoov(w, h, 1000, durationMs) + mdat(mediaBytes);
}

TEST(ProbeLocalVideoMetaList, AnswersWhatTheSingleProbeAnswersForEachPathInOrder) {
  testing::TempDir dir;
  const std::string landscape = mp4(1920, 1080, 15500, 300);
  const std::string portrait = mp4(540, 960, 2000, 40);
  std::vector<std::string> paths = {
      dir.write("横屏 a.mp4", landscape).string(),
      (dir / "missing.mp4").string(),
      dir.write("notes.txt", "not a video at all").string(),
      dir.write("b.mp4", portrait).string(),
      dir.write("empty.mp4", "").string(),
  };
  paths.push_back(paths[0]);  // the same file twice answers twice
  LocalService svc(testing::sampleOptions(kToken));

  Reply r = post(svc, "ProbeLocalVideoMetaList", listBody(paths).dump());
  ASSERT_EQ(r.status, 200) << r.body;
  Json reply = Json::parse(r.body);
  ASSERT_EQ(reply["ok"], true) << r.body;
  const Json& list = reply["data"];
  ASSERT_TRUE(list.is_array()) << r.body;
  // A file that cannot be probed still takes its place in the list, so answers can be matched to
  // paths by index.
  ASSERT_EQ(list.size(), paths.size());

  // Sizes come from the built bytes, so a change in the MP4 builder does not break the test. A
  // missing file is all zeros, while notes.txt keeps its real size of 18 bytes with no picture
  // data.
  const Json want =
      Json::parse(R"([{"width":1920,"height":1080,"size":)" + std::to_string(landscape.size()) +
                  R"(,"duration_ms":15500,"rotation":0},)"
                  R"({"width":0,"height":0,"size":0,"duration_ms":0,"rotation":0},)"
                  R"({"width":0,"height":0,"size":18,"duration_ms":0,"rotation":0},)"
                  R"({"width":540,"height":960,"size":)" +
                  std::to_string(portrait.size()) +
                  R"(,"duration_ms":2000,"rotation":0},)"
                  R"({"width":0,"height":0,"size":0,"duration_ms":0,"rotation":0},)"
                  R"({"width":1920,"height":1080,"size":)" +
                  std::to_string(landscape.size()) + R"(,"duration_ms":15500,"rotation":0}])");
  EXPECT_EQ(list, want);
  for (size_t i = 0; i < paths.size(); ++i) {
    Reply one = post(svc, "ProbeLocalVideoMeta", Json{{"path", paths[i]}}.dump());
    // Compares with the single probe as well as with the fixed table, so the two methods cannot
    // drift apart unnoticed.
    EXPECT_EQ(Json::parse(one.body)["data"], list[i]) << paths[i];
  }
}

TEST(ProbeLocalVideoMetaList, EmptyAndUndecodableBodies) {
  LocalService svc(testing::sampleOptions(kToken));
  struct Case {
    std::string body;
    bool ok;
  };
  // One path above the limit and exactly at the limit, to pin down that the limit itself is still
  // accepted.
  std::vector<std::string> tooMany(kMaxProbeListPaths + 1, "/no/such.mp4");
  std::vector<std::string> atLimit(kMaxProbeListPaths, "/no/such.mp4");
  // No body, an empty object and an empty list all mean no paths and succeed with an array. Keys
  // match without regard to case. One entry that is not a string fails the whole call, so there is
  // no partial answer.
  const Case cases[] = {
      {R"({"paths":[]})", true},
      {"{}", true},
      {"", true},
      {R"({"PATHS":["/no/such.mp4"]})", true},
      {listBody(atLimit).dump(), true},
      {R"({"paths":"/a.mp4"})", false},
      {R"({"paths":["/a.mp4",5]})", false},
      {"{not json", false},
      {listBody(tooMany).dump(), false},
  };
  for (const auto& c : cases) {
    // Cut to 60 characters because the bodies at and above the limit are long.
    SCOPED_TRACE(c.body.substr(0, 60));
    Reply r = post(svc, "ProbeLocalVideoMetaList", c.body);
    // A refused body is still HTTP 200; the failure is told only by "ok" and a non-empty "error"
    // text.
    ASSERT_EQ(r.status, 200);
    Json reply = Json::parse(r.body);
    EXPECT_EQ(reply["ok"], c.ok) << r.body;
    if (c.ok) {
      EXPECT_TRUE(reply["data"].is_array());
    } else {
      EXPECT_TRUE(reply["error"].is_string() && !reply["error"].get<std::string>().empty());
    }
  }
  Reply limit = post(svc, "ProbeLocalVideoMetaList", listBody(atLimit).dump());
  // The loop above checks only that an array came back; this shows that a full list is answered in
  // full and not cut short.
  EXPECT_EQ(Json::parse(limit.body)["data"].size(), kMaxProbeListPaths);
}

TEST(ProbeLocalVideoMetaList, DeferredAHundredFilesEndAsOneOutcomeEvent) {
  testing::TempDir dir;
  std::vector<std::string> paths;
  // Width and duration both grow with the index, from 360 and 1000 up to 459 and 1099, so answers
  // that swapped places would be noticed.
  for (uint32_t i = 0; i < 100; ++i)
    paths.push_back(
        dir.write("clip-" + std::to_string(i) + ".mp4", mp4(360 + i, 640, 1000 + i, 10)).string());
  LocalService svc(testing::sampleOptions(kToken));
  testing::EventStream stream(svc, kToken);
  // Waits until the service counts the stream as a subscriber; an outcome sent before that could
  // be missed.
  ASSERT_TRUE(testing::eventually([&] { return svc.server().events().subscriberCount() == 1; },
                                  budget(10s)));

  const std::string id = "probe-group-1";
  Reply accepted = post(svc, "ProbeLocalVideoMetaList", listBody(paths).dump(), id);
  // 202 means accepted and not finished, so no probe data is expected in this reply.
  ASSERT_EQ(accepted.status, 202) << accepted.body;
  ASSERT_TRUE(stream.readUntil("\"call\":\"" + id + "\"", budget(10s)));
  // Whatever else may follow, this call had one outcome event.
  std::vector<Json> outcomes;
  for (const auto& line : stream.dataOf(kCallResultEvent)) {
    Json e = Json::parse(line);
    // The stream may carry results of other calls, so only those with this id are counted.
    if (e["call"] == id) outcomes.push_back(e);
  }
  ASSERT_EQ(outcomes.size(), 1u);
  ASSERT_EQ(outcomes[0]["ok"], true) << outcomes[0].dump();
  const Json& list = outcomes[0]["data"];
  ASSERT_EQ(list.size(), paths.size());
  for (uint32_t i = 0; i < 100; ++i) {
    EXPECT_EQ(list[i]["width"], 360 + i) << i;
    EXPECT_EQ(list[i]["height"], 640) << i;
    EXPECT_EQ(list[i]["duration_ms"], 1000 + i) << i;
  }
  // The same outcome is kept for a page that lost its stream.
  Reply kept = post(svc, "LocalCallResults", Json{{"calls", {id}}}.dump());
  // Kept results are keyed by call id, and the stored data must equal what the event delivered.
  Json results = Json::parse(kept.body)["data"]["results"][id];
  EXPECT_EQ(results["data"], list);
}

}  // namespace
}  // namespace velmora::localserver
