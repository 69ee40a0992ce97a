// Deferred local calls: answered at once with 202, finished through the
// event stream, looked up later; the registry's bounds on an injected clock.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/event_stream.hpp"
#include "support/eventually.hpp"
#include "support/fault_server.hpp"
#include "support/local_service.hpp"
#include "support/temp_dir.hpp"
#include "support/time_scale.hpp"

namespace velmora::localserver {
namespace {

using namespace std::chrono_literals;
using testing::budget;
using testing::eventually;
using testing::LocalService;
using testing::tightBudget;
using Clock = std::chrono::steady_clock;

const std::string kToken = "tok";

using Reply = LocalService::Reply;

// POST /local/<method>, with the deferred-call header when id is given.
Reply post(const LocalService& svc, const std::string& method, const std::string& body,
           const std::optional<std::string>& id = std::nullopt) {
  // Leaving id out gives the blocking form, while an empty string is still an id that was given,
  // and is answered with 400.
  return svc.postLocal(method, body, kToken, id);
}

// The "local:result" data line the blocking reply body corresponds to.
std::string resultLineFor(const std::string& id, const std::string& blockingBody) {
  // Drops the body's opening brace and puts the call id in front: for id "a", {"ok":true,"data":1}
  // becomes {"call":"a","ok":true,"data":1}. The body must therefore be a JSON object with at
  // least one member.
  return "{\"call\":\"" + id + "\"," + blockingBody.substr(1);
}

// A local method that waits until the test opens it, counting its calls.
struct Gate {
  // Guards open and calls, which the service's threads and the test both touch.
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  int calls = 0;
  // The gate stays open afterwards, so later calls pass through without waiting.
  void release() {
    std::lock_guard lk(mu);
    open = true;
    cv.notify_all();
  }
  // Calls are counted on entry, so true means that n of them have reached the method, not that
  // they have finished. Calls that came in before the wait began count as well.
  bool waitForCalls(int n) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, budget(15s), [&] { return calls >= n; });
  }
};

ServerOptions gatedOptions(const std::shared_ptr<Gate>& gate) {
  auto o = testing::sampleOptions(kToken);
  // The handler holds its own share of the gate, so the gate lives as long as the handler does,
  // even past the end of the test body.
  o.extra["Held"] = [gate](const std::string& body) -> core::Result<Payload> {
    std::unique_lock lk(gate->mu);
    ++gate->calls;
    // Wakes waitForCalls(); calls already held here wake too, find the gate still shut and go back
    // to waiting.
    gate->cv.notify_all();
    gate->cv.wait(lk, [&] { return gate->open; });
    // Looked at only after the wait, so a call that will fail can be seen running first. The body
    // must match to the letter.
    if (body == "{\"fail\":true}") return core::fail(core::Error::make(""));
    // The body goes back as a string, not as parsed JSON, so its quotes appear escaped in the
    // reply.
    return Payload{{"echo", body}};
  };
  return o;
}

// Download's temporary-file registry and cache live in the test's folder.
class DeferredDownload : public ::testing::Test {
 protected:
  // Runs before the test body, so both variables are set before any service is started there.
  void SetUp() override {
    std::filesystem::create_directories(saveDir_);
    setenv("VELMORA_TMPREG_FILE", (root_ / "tmp_registry.txt").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
  }
  // The file name and folder are the same for every request; only the task and the URL vary. That
  // lets a blocking and a deferred run give the same outcome, byte for byte.
  std::string request(const std::string& taskID, const std::string& url) const {
    nlohmann::json r = {{"TaskID", taskID},
                        {"URL", url},
                        {"SaveDir", saveDir_.string()},
                        {"Filename", "v.mp4"},
                        {"Headers", nlohmann::json::object()},
                        {"Chunks", 1}};
    return r.dump();
  }
  testing::TempDir root_;
  std::filesystem::path saveDir_ = root_ / "save";
};

TEST(DeferredCalls, IdsAreOneToSixtyFourLettersDigitsOrHyphens) {
  // Covers both sides of the length limit (64 passes, 0 and 65 do not) and characters just outside
  // the allowed set, including letters beyond ASCII.
  const std::pair<std::string, bool> cases[] = {
      {"a", true},
      {"Az09-", true},
      {std::string(64, 'x'), true},
      {"", false},
      {std::string(65, 'x'), false},
      {"a_b", false},
      {"a b", false},
      {"a.b", false},
      {"调用", false},
      {"a/b", false},
  };
  for (const auto& [id, valid] : cases) EXPECT_EQ(validCallID(id), valid) << id;
}

// Drives the registry directly, without a service. An id goes from unknown to running to done, and
// begin() takes it again only from done.
TEST(DeferredCalls, RunningDoneUnknownAndAFinishedIdUsedAgain) {
  DeferredCalls calls;
  EXPECT_EQ(calls.lookup("a").state, DeferredCalls::State::Unknown);
  ASSERT_TRUE(calls.begin("a"));
  EXPECT_FALSE(calls.begin("a")) << "an id in flight is refused";
  EXPECT_EQ(calls.lookup("a").state, DeferredCalls::State::Running);
  calls.finish("a", CallOutcome{true, Payload("/x/v.mp4"), ""});
  auto done = calls.lookup("a");
  EXPECT_EQ(done.state, DeferredCalls::State::Done);
  EXPECT_EQ(encodeJSON(done.envelope), R"({"ok":true,"data":"/x/v.mp4"})");
  // The second run hides the first outcome at once: lookup says running, not the old path.
  ASSERT_TRUE(calls.begin("a"));
  EXPECT_EQ(calls.lookup("a").state, DeferredCalls::State::Running);
  calls.finish("a", CallOutcome{false, nullptr, "CANCELLED|下载已取消"});
  EXPECT_EQ(encodeJSON(calls.lookup("a").envelope),
            R"({"ok":false,"error":"CANCELLED|下载已取消"})");
  // Two finishes under one id leave one entry, as the newer outcome replaces the older.
  EXPECT_EQ(calls.kept(), 1u);
}

TEST(DeferredCalls, OutcomesAreKeptTenMinutesAndAtMost4096OldestFirst) {
  Clock::time_point now{};
  // The registry reads the test's own variable as its clock, so time moves only where now is
  // changed and the limits can be hit to the millisecond.
  DeferredCalls calls([&] { return now; });
  // An ASSERT in here leaves only the lambda; the test itself would go on.
  auto run = [&](const std::string& id) {
    ASSERT_TRUE(calls.begin(id));
    calls.finish(id, CallOutcome{true, Payload(id), ""});
  };
  run("early");
  now += 5min;
  run("later");
  // "early" ended at 0:00 and "later" at 5:00. The clock now stands 1 ms short of 10:00, so
  // "early" must still be there; the next step reaches exactly 10:00, where it is gone, while
  // "later" is only five minutes old.
  now += 5min - 1ms;
  EXPECT_EQ(calls.lookup("early").state, DeferredCalls::State::Done);
  now += 1ms;
  EXPECT_EQ(calls.lookup("early").state, DeferredCalls::State::Unknown) << "ten minutes passed";
  EXPECT_EQ(calls.lookup("later").state, DeferredCalls::State::Done);
  // A running call is never expired, however long it runs.
  ASSERT_TRUE(calls.begin("long"));
  now += 1h;
  EXPECT_EQ(calls.lookup("long").state, DeferredCalls::State::Running);
  // The hour has expired "later" as well, and a running call is not counted as kept.
  EXPECT_EQ(calls.kept(), 0u);

  // With the limit at 4096 this finishes c0 to c4098, 4099 outcomes, so the three oldest, c0 to
  // c2, have to go.
  for (size_t i = 0; i < DeferredCalls::kMaxKept + 3; ++i) run("c" + std::to_string(i));
  EXPECT_EQ(calls.kept(), DeferredCalls::kMaxKept);
  for (const char* gone : {"c0", "c1", "c2"})
    EXPECT_EQ(calls.lookup(gone).state, DeferredCalls::State::Unknown) << gone;
  EXPECT_EQ(calls.lookup("c3").state, DeferredCalls::State::Done);
  EXPECT_EQ(calls.lookup("c4098").state, DeferredCalls::State::Done);
  // Reusing an id moves it to the young end.
  run("c3");
  // The registry was full with c3 as its oldest entry. Running c3 again kept the count but made it
  // young, so this new outcome pushes out c4 instead.
  run("extra");
  EXPECT_EQ(calls.lookup("c3").state, DeferredCalls::State::Done);
  EXPECT_EQ(calls.lookup("c4").state, DeferredCalls::State::Unknown);
  EXPECT_EQ(calls.lookup("c5").state, DeferredCalls::State::Done);
  EXPECT_EQ(calls.kept(), DeferredCalls::kMaxKept);
}

// Runs every case twice, first blocking and then deferred. The blocking reply is then the expected
// text for both the event and the later lookup, so the two forms cannot drift apart unnoticed.
TEST_F(DeferredDownload, AnswersAtOnceAndFinishesWithTheBlockingOutcome) {
  testing::FaultServer media;
  const std::string bytes(200 * 1024, 'v');
  media.serve("/ok.mp4", bytes);
  media.fault("/ok.mp4", testing::faultWith([](testing::Fault& f) { f.headerDelay = budget(2s); }));
  media.fault("/missing.mp4", testing::faultWith([](testing::Fault& f) { f.status = 404; }));
  media.serve("/held.mp4", bytes);
  media.fault("/held.mp4", testing::faultWith([](testing::Fault& f) { f.silent = true; }));

  LocalService svc(testing::sampleOptions(kToken));
  testing::EventStream stream(svc, kToken);
  // The stream must be subscribed before the first deferred call, or its result event could go by
  // unseen.
  ASSERT_TRUE(
      eventually([&] { return svc.server().events().subscriberCount() == 1; }, budget(10s)));

  struct Case {
    std::string name, path;
    bool cancel;
    std::string blockingPrefix;
  };
  const Case cases[] = {
      {"saved", "/ok.mp4", false, R"({"ok":true,"data":")"},
      {"http404", "/missing.mp4", false, R"({"ok":false,"error":"HTTP|404|)"},
      {"cancelled", "/held.mp4", true, R"({"ok":false,"error":"CANCELLED|下载已取消"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string url = media.url(c.path);
    auto cancelOnceHeld = [&](const std::string& taskID) {
      if (!c.cancel) return;
      // Cancels only after the media server has seen the request, so that the download is really
      // under way. This relies on clearRequests() before each run; otherwise the blocking run's
      // request would satisfy the deferred run's wait.
      ASSERT_TRUE(eventually([&] { return !media.requestsFor(c.path).empty(); }, budget(15s)));
      EXPECT_EQ(post(svc, "CancelDownloadByID", R"({"task_id":")" + taskID + "\"}").status, 200);
    };

    // The blocking form first, as every caller without the header sees it.
    media.clearRequests();
    // The blocking post returns only when the download ends, so it needs its own thread while this
    // one sends the cancel.
    auto blockingCall = std::async(
        std::launch::async, [&] { return post(svc, "Download", request("b-" + c.name, url)); });
    cancelOnceHeld("b-" + c.name);
    Reply blocking = blockingCall.get();
    ASSERT_EQ(blocking.status, 200);
    ASSERT_EQ(blocking.body.rfind(c.blockingPrefix, 0), 0u) << blocking.body;
    if (!c.cancel && c.name == "saved") {
      auto saved = nlohmann::json::parse(blocking.body)["data"].get<std::string>();
      ASSERT_TRUE(std::filesystem::remove(saved));  // the deferred run saves under the same name
    }

    media.clearRequests();
    const std::string id = "call-" + c.name;
    auto start = Clock::now();
    Reply accepted = post(svc, "Download", request("d-" + c.name, url), id);
    auto took = Clock::now() - start;
    ASSERT_EQ(accepted.status, 202) << accepted.body;
    EXPECT_EQ(accepted.body, R"({"ok":true,"accepted":")" + id + R"(","host":")" +
                                 svc.server().instance() + "\"}");
    if (c.name == "saved") {
      // The media server holds its headers for two seconds: the call is still running.
      EXPECT_LT(took, tightBudget(1s));
      auto results = post(svc, "LocalCallResults", R"({"calls":[")" + id + "\"]}");
      EXPECT_EQ(results.body, R"({"ok":true,"data":{"host":")" + svc.server().instance() +
                                  R"(","results":{")" + id + R"(":"running"}}})");
    }
    cancelOnceHeld("d-" + c.name);

    ASSERT_TRUE(stream.readUntil("\"call\":\"" + id + "\"", budget(10s)));
    std::string line;
    // The stream is shared by all cases, so lines of earlier calls are still in it; the prefix
    // with the full id picks out this one.
    for (const auto& l : stream.dataOf(kCallResultEvent))
      if (l.rfind("{\"call\":\"" + id + "\"", 0) == 0) line = l;
    EXPECT_EQ(line, resultLineFor(id, blocking.body));
    // After the event, the lookup must hold the same envelope, set word for word under the id.
    auto results = post(svc, "LocalCallResults", R"({"calls":[")" + id + "\"]}");
    EXPECT_EQ(results.body, R"({"ok":true,"data":{"host":")" + svc.server().instance() +
                                R"(","results":{")" + id + "\":" + blocking.body + "}}}");
  }
}

TEST(DeferredLocal, RefusalsComeFirstAndAreTheSameWithTheHeader) {
  LocalService svc(testing::sampleOptions(kToken));
  // Writes the request by hand to control every header; auth and extra are either empty or end in
  // CRLF. The fixed length of 2 matches the body {}.
  auto exchange = [&](const std::string& method, const std::string& path, const std::string& auth,
                      const std::string& extra) {
    std::string req = method + " " + path + " HTTP/1.1\r\nHost: " + svc.host() +
                      "\r\nConnection: close\r\n" + auth + extra + "Content-Length: 2\r\n\r\n{}";
    std::string raw = testing::rawExchange(svc.port(), req);
    return std::pair{testing::statusOf(raw), testing::bodyOf(raw)};
  };
  const std::string goodAuth = "Authorization: Bearer " + kToken + "\r\n";
  struct Case {
    std::string method, path, auth;
    int status;
  };
  // Covers a wrong token, a missing token, a wrong verb, a name in the wrong case and a trailing
  // slash.
  const Case cases[] = {
      {"POST", "/local/GetAppVersion", "Authorization: Bearer wrong\r\n", 401},
      {"POST", "/local/GetAppVersion", "", 401},
      {"GET", "/local/GetAppVersion", goodAuth, 405},
      {"POST", "/local/getappversion", goodAuth, 404},
      {"POST", "/local/Download/", goodAuth, 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    auto plain = exchange(c.method, c.path, c.auth, "");
    EXPECT_EQ(plain.first, c.status);
    // A valid, a malformed and an empty id must all leave status and body unchanged. A bad id gets
    // its own 400 only once the request has passed these checks.
    for (const std::string id : {"good-id", "bad id!", ""}) {
      auto withHeader = exchange(c.method, c.path, c.auth, "X-Velmora-Call: " + id + "\r\n");
      EXPECT_EQ(withHeader, plain) << "id " << id;
    }
  }
}

TEST(DeferredLocal, MalformedOrDuplicateIdsAre400AndRunNothing) {
  auto gate = std::make_shared<Gate>();
  LocalService svc(gatedOptions(gate));
  // Stays held at the gate during the whole loop below, which makes "first" a duplicate there
  // although its form is valid.
  ASSERT_EQ(post(svc, "Held", "{}", "first").status, 202);
  ASSERT_TRUE(gate->waitForCalls(1));
  const std::string refused = R"({"error":"调用编号无效","ok":false})";
  for (const std::string& id :
       std::vector<std::string>{"first", "", "a b", "a_b", std::string(65, 'x'), "调用"}) {
    Reply r = post(svc, "Held", "{}", id);
    EXPECT_EQ(r.status, 400) << id;
    EXPECT_EQ(r.body, refused) << id;
  }
  // Opened only after the refusals; had "first" ended sooner, its id would have been free again
  // and accepted.
  gate->release();
  ASSERT_TRUE(eventually(
      [&] {
        return svc.server().deferredCalls().lookup("first").state == DeferredCalls::State::Done;
      },
      budget(15s)));
  {
    // Calls are counted on entry, so a refused call that ran all the same would show up as 2 or
    // more.
    std::lock_guard lk(gate->mu);
    EXPECT_EQ(gate->calls, 1) << "a refused call ran";
  }
  // Once it has ended, the id may be used again.
  EXPECT_EQ(post(svc, "Held", "{}", "first").status, 202);
}

TEST(DeferredLocal, LocalCallResultsTellsRunningDoneAndUnknown) {
  auto gate = std::make_shared<Gate>();
  LocalService svc(gatedOptions(gate));
  testing::EventStream stream(svc, kToken);
  ASSERT_TRUE(
      eventually([&] { return svc.server().events().subscriberCount() == 1; }, budget(10s)));
  ASSERT_EQ(post(svc, "Held", R"({"fail":true})", "f").status, 202);
  ASSERT_EQ(post(svc, "Held", "{\"n\":1}", "g").status, 202);
  // Both calls are now inside the method and held, so the lookup below has to find them running.
  ASSERT_TRUE(gate->waitForCalls(2));
  const std::string host = svc.server().instance();
  // A malformed id does not fail the lookup; it is simply unknown. The results follow the order
  // asked for: sorted by name, "bad id" would come first.
  EXPECT_EQ(
      post(svc, "LocalCallResults", R"({"calls":["f","g","nobody","bad id"]})").body,
      R"({"ok":true,"data":{"host":")" + host +
          R"(","results":{"f":"running","g":"running","nobody":"unknown","bad id":"unknown"}}})");
  gate->release();
  ASSERT_TRUE(stream.readUntil("\"call\":\"g\"", budget(15s)));
  ASSERT_TRUE(stream.readUntil("\"call\":\"f\"", budget(15s)));
  // An empty error travels as it is; the pages supply their own text for it.
  auto lines = stream.dataOf(kCallResultEvent);
  // The two calls are released together and may finish in either order. Sorting puts "f" first, as
  // the lines first differ at the id.
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines,
            (std::vector<std::string>{R"({"call":"f","ok":false,"error":""})",
                                      R"({"call":"g","ok":true,"data":{"echo":"{\"n\":1}"}})"}));
  EXPECT_EQ(
      post(svc, "LocalCallResults", R"({"calls":["f","g"]})").body,
      R"({"ok":true,"data":{"host":")" + host +
          R"(","results":{"f":{"ok":false,"error":""},"g":{"ok":true,"data":{"echo":"{\"n\":1}"}}}}})");
  // A missing list is an empty question, but a list of the wrong type is an error; only the start
  // of that reply is checked, which leaves its wording free.
  EXPECT_EQ(post(svc, "LocalCallResults", "{}").body,
            R"({"ok":true,"data":{"host":")" + host + R"(","results":{}}})");
  EXPECT_EQ(
      post(svc, "LocalCallResults", R"({"calls":"f"})").body.rfind(R"({"ok":false,"error":")", 0),
      0u);
  // Another run of the service is another host.
  LocalService other(testing::sampleOptions(kToken));
  // Even two services in one process differ in their instance, so a page can tell that its calls
  // belong to another run.
  EXPECT_NE(other.server().instance(), host);
  EXPECT_EQ(other.server().instance().size(), host.size());
}

TEST(DeferredLocal, AStalledSubscriberStillGetsItsResult) {
  auto gate = std::make_shared<Gate>();
  LocalService svc(gatedOptions(gate));
  testing::EventStream slow(svc, kToken, 4096);
  ASSERT_TRUE(
      eventually([&] { return svc.server().events().subscriberCount() == 1; }, budget(10s)));
  ASSERT_EQ(post(svc, "Held", "{}", "kept").status, 202);
  ASSERT_TRUE(gate->waitForCalls(1));
  // The reader reads nothing while far more progress than its queue and the
  // socket buffers hold goes by.
  const std::string pad(16 * 1024, 'x');
  // 2,500 frames of 16 KiB come to about 39 MiB.
  const int total = 2500;
  for (int i = 0; i < total; ++i)
    svc.server().events().Emit("dl:progress", {{"i", i}, {"pad", pad}});
  // The result is emitted behind all that progress, so it arrives only if the full queue still
  // makes room for it.
  gate->release();
  ASSERT_TRUE(eventually(
      [&] {
        return svc.server().deferredCalls().lookup("kept").state == DeferredCalls::State::Done;
      },
      budget(15s)));
  // Matches the event name and its data as one piece, so the result must arrive as a whole frame
  // of its own.
  ASSERT_TRUE(slow.readUntil("event: local:result\ndata: {\"call\":\"kept\"", budget(20s)));
  EXPECT_EQ(slow.dataOf(kCallResultEvent),
            std::vector<std::string>{R"({"call":"kept","ok":true,"data":{"echo":"{}"}})"});
  std::string frames = slow.frames();
  size_t received = 0;
  // The padding is all x and the result has no "i" field, so each match is one progress frame.
  for (size_t p = frames.find("{\"i\":"); p != std::string::npos; p = frames.find("{\"i\":", p + 1))
    ++received;
  // At most 1,500 of the 2,500 may arrive. Without this check the test could pass with a queue
  // that never filled up.
  EXPECT_LE(received, static_cast<size_t>(total - 1000)) << "fewer than 1,000 frames were dropped";
}

}  // namespace
}  // namespace velmora::localserver
