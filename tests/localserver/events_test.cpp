// The event stream: fan-out, bounded queues that drop, and unsubscribing.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "core/logging/log.hpp"
#include "support/event_stream.hpp"
#include "support/eventually.hpp"
#include "support/local_service.hpp"
#include "support/time_scale.hpp"

namespace velmora::localserver {
namespace {

using namespace std::chrono_literals;
using testing::budget;
using testing::LocalService;
using testing::tightBudget;

// Checks the event stream from both ends: tests call Emit on the service's Broadcaster and read
// what arrives over real connections. Nearly every service test follows the same order: open
// streams, wait until subscriberCount shows them, then emit, because a frame emitted before a
// stream has its queue would not reach it. Waits for things bound to happen get a generous limit,
// while claims about speed use tightBudget. The last test drives a Broadcaster and its queue
// directly, without a service.
const std::string kToken = "tok";

struct Stream : testing::EventStream {
  explicit Stream(const LocalService& svc, int receiveBuffer = 0)
      : EventStream(svc, kToken, receiveBuffer) {}
};

ServerOptions options() {
  return testing::sampleOptions(kToken);
}

// Subscriptions and deliveries that are bound to happen.
bool eventually(const std::function<bool()>& cond) {
  return testing::eventually(cond, testing::budget(10s));
}

// Runs f once and measures it on the steady clock, so a change of the wall clock cannot distort
// the result. The cast cuts off fractions: 999.9 ms counts as 999.
template <class F>
std::chrono::milliseconds timed(F&& f) {
  auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start);
}

// Emits small frames every millisecond until stopped.
class Emitter {
 public:
  // The thread keeps a reference to b, so the Broadcaster must outlive the Emitter. The counter
  // starts at 0, which lets a test wait for a particular frame number.
  explicit Emitter(Broadcaster& b)
      : thread_([this, &b] {
          for (int i = 0; !stop_; ++i) {
            b.Emit("dl:progress", {{"i", i}});
            std::this_thread::sleep_for(1ms);
          }
        }) {}
  // Joining here is required, since destroying a std::thread that is still joinable ends the
  // process. The loop sees the flag after its current Emit and 1 ms sleep.
  ~Emitter() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  // Declared after stop_ because members are initialised in order and the new thread reads stop_
  // at once.
  std::thread thread_;
};

// Takes the count from the kernel's "Threads:" line. The label is 8 characters long, and stoi
// skips the blank space before the number. Without such a line the result is -1.
int processThreads() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return -1;
}

TEST(Events, StreamHeadersAndOneFramePerEvent) {
  LocalService svc(options());
  Stream s(svc);
  EXPECT_NE(s.data().find("Content-Type: text/event-stream"), std::string::npos);
  EXPECT_NE(s.data().find("Cache-Control: no-cache"), std::string::npos);
  ASSERT_TRUE(eventually([&] { return svc.server().events().subscriberCount() == 1; }));
  svc.server().events().Emit("vp:runtime:progress", {{"percent", 50}});
  ASSERT_TRUE(s.readUntil("}\n\n", budget(10s)));
  // The whole text is compared, so an extra frame, a space in the JSON or a missing blank line
  // fails the test.
  EXPECT_EQ(s.frames(), "event: vp:runtime:progress\ndata: {\"percent\":50}\n\n");
}

TEST(Events, TwoStreamsGetIdenticalFrames) {
  LocalService svc(options());
  Stream a(svc), b(svc);
  ASSERT_TRUE(eventually([&] { return svc.server().events().subscriberCount() == 2; }));
  // Sends progress 0 to 19, so waiting for 19 below means the last frame of the run has arrived on
  // each stream.
  for (int i = 0; i < 20; ++i)
    svc.server().events().Emit("dl:progress", {{"taskID", "t<1>"}, {"progress", i}});
  ASSERT_TRUE(a.readUntil("\"progress\":19}\n\n", budget(10s)));
  ASSERT_TRUE(b.readUntil("\"progress\":19}\n\n", budget(10s)));
  EXPECT_EQ(a.frames(), b.frames());
  EXPECT_NE(a.frames().find("data: {\"taskID\":\"t\\u003c1\\u003e\",\"progress\":0}\n\n"),
            std::string::npos);
}

TEST(Events, AStalledReaderLosesFramesWhileTheEmitterNeverWaits) {
  LocalService svc(options());
  Stream slow(svc, 4096);
  ASSERT_TRUE(eventually([&] { return svc.server().events().subscriberCount() == 1; }));
  const std::string pad(16 * 1024, 'x');  // big frames fill the socket buffers quickly
  // 2000 frames of 16 KiB padding are about 31 MiB, sent while nothing reads from a connection
  // with a small receive buffer.
  const int total = 2000;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < total; ++i)
    svc.server().events().Emit("dl:progress", {{"i", i}, {"pad", pad}});
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_LT(elapsed, tightBudget(2s)) << "Emit waited on the reader";
  // Keep offering a marker until one gets through: by then the queue has drained.
  std::atomic<bool> seen{false};
  const auto markerLimit = budget(20s);
  std::thread marker([&] {
    const auto until = std::chrono::steady_clock::now() + markerLimit;
    while (!seen && std::chrono::steady_clock::now() < until) {
      // A marker can itself be dropped while the queue is full, hence the repeated sending.
      svc.server().events().Emit("dl:progress", {{"last", true}});
      std::this_thread::sleep_for(10ms);
    }
  });
  seen = slow.readUntil("{\"last\":true}", markerLimit);
  // Joined before the assertion: a failed ASSERT returns from the test, and leaving with a
  // joinable thread would end the process.
  marker.join();
  ASSERT_TRUE(seen);
  std::string frames = slow.frames();
  size_t received = 0;
  // Marker frames begin with {"last" and so are not counted; only the numbered frames match.
  for (size_t p = frames.find("{\"i\":"); p != std::string::npos; p = frames.find("{\"i\":", p + 1))
    ++received;
  EXPECT_LT(received, static_cast<size_t>(total));
  // 256 is the number of frames a queue holds, so at least one full queue's worth must still reach
  // the slow reader.
  EXPECT_GE(received, 256u);
}

TEST(Events, AClosedStreamIsUnsubscribed) {
  LocalService svc(options());
  Stream a(svc), b(svc);
  ASSERT_TRUE(eventually([&] { return svc.server().events().subscriberCount() == 2; }));
  a.closeNow();
  // Noticed while idle, without any event being sent.
  EXPECT_TRUE(eventually([&] { return svc.server().events().subscriberCount() == 1; }));
  // The stream that stayed open must still be served after its neighbour was removed.
  svc.server().events().Emit("dl:progress", {{"progress", 1}});
  EXPECT_TRUE(b.readUntil("\"progress\":1}", budget(10s)));
}

enum class PageLeaves { Cleanly, WithReset };
enum class StreamState { BeforeFirstFrame, Idle, FramesFlowing };

// However the page goes, its stream ends within a second, and stopping the
// service afterwards does not wait for anything.
TEST(Events, AStreamEndsWithinASecondOfItsPageGoingAway) {
  for (PageLeaves how : {PageLeaves::Cleanly, PageLeaves::WithReset}) {
    // Two ways of leaving times three states gives six runs, each with a fresh service so that no
    // run inherits streams or threads from another. BeforeFirstFrame needs no branch below: the
    // stream is merely subscribed.
    for (StreamState state :
         {StreamState::BeforeFirstFrame, StreamState::Idle, StreamState::FramesFlowing}) {
      SCOPED_TRACE(::testing::Message() << (how == PageLeaves::Cleanly ? "clean close" : "reset")
                                        << ", state " << static_cast<int>(state));
      LocalService svc(options());
      Broadcaster& events = svc.server().events();
      Stream s(svc);
      ASSERT_TRUE(eventually([&] { return events.subscriberCount() == 1; }));
      // Declared after svc and s, so an early return from a failed ASSERT stops the emitter before
      // the service it emits into is destroyed.
      std::optional<Emitter> flowing;
      if (state == StreamState::Idle) {
        events.Emit("dl:progress", {{"first", true}});
        ASSERT_TRUE(s.readUntil("{\"first\":true}", budget(10s)));
        std::this_thread::sleep_for(300ms);  // past one idle look at the connection
      } else if (state == StreamState::FramesFlowing) {
        flowing.emplace(events);
        // The closing brace keeps {"i":20} from matching 200. Seeing it means frames 0 to 20 were
        // emitted and the flow is well under way.
        ASSERT_TRUE(s.readUntil("{\"i\":20}", budget(10s)));
      }
      if (how == PageLeaves::Cleanly)
        s.closeNow();
      else
        s.resetNow();
      // The qualified name selects the helper that takes a limit; the local eventually would allow
      // 10 s and hide a slow ending.
      EXPECT_TRUE(
          testing::eventually([&] { return events.subscriberCount() == 0; }, tightBudget(1000ms)));
      // The emitter is stopped first so that the next line times the service's stop alone. On the
      // other two paths this does nothing.
      flowing.reset();
      EXPECT_LT(timed([&] { svc.stop(); }), tightBudget(1000ms));
    }
  }
}

TEST(Events, StoppingWithOpenStreamsEndsThemAtOnce) {
  LocalService svc(options());
  Broadcaster& events = svc.server().events();
  Stream stalled(svc, 4096), gone(svc), a(svc), b(svc), c(svc);
  ASSERT_TRUE(eventually([&] { return events.subscriberCount() == 5; }));
  // The stalled reader's connection fills up, so its writer blocks.
  const std::string pad(64 * 1024, 'x');
  // 64 frames of 64 KiB make 4 MiB, yet 64 is below the queue's limit of 256 frames.
  for (int i = 0; i < 64; ++i) events.Emit("dl:progress", {{"pad", pad}});
  gone.resetNow();
  std::this_thread::sleep_for(100ms);
  // One stop has to end a blocked writer, a connection just reset and three open streams together
  // within the limit.
  EXPECT_LT(timed([&] { svc.stop(); }), tightBudget(1000ms));
  EXPECT_EQ(events.subscriberCount(), 0u);
}

TEST(Events, StreamsOpenedAndDroppedLeaveNoQueueOrThreadBehind) {
  LocalService svc(options());
  Broadcaster& events = svc.server().events();
  // The first stream starts the service's own threads.
  {
    Stream warm(svc);
    ASSERT_TRUE(eventually([&] { return events.subscriberCount() == 1; }));
  }
  // The warm-up stream must be gone before threads are counted, or its own would raise the
  // baseline.
  ASSERT_TRUE(eventually([&] { return events.subscriberCount() == 0; }));
  const int threadsBefore = processThreads();
  {
    // The first hundred streams come and go while frames flow, the second hundred while nothing is
    // sent. In both, odd ones are reset and even ones just leave scope.
    Emitter flowing(events);
    for (int i = 0; i < 100; ++i) {
      Stream s(svc);
      ASSERT_TRUE(s.headersArrived());
      if (i % 2) s.resetNow();
    }
  }
  for (int i = 0; i < 100; ++i) {
    Stream s(svc);
    ASSERT_TRUE(s.headersArrived());
    if (i % 2) s.resetNow();
  }
  EXPECT_TRUE(eventually([&] { return events.subscriberCount() == 0; }))
      << events.subscriberCount() << " subscribers left";
  // The margin of 5 allows for a few lingering threads, while one thread left per stream would add
  // 200.
  EXPECT_TRUE(eventually([&] { return processThreads() <= threadsBefore + 5; }))
      << processThreads() << " threads, " << threadsBefore << " before";
}

TEST(Events, UnencodablePayloadIsLoggedAndDropped) {
  LocalService svc(options());
  Stream s(svc);
  ASSERT_TRUE(eventually([&] { return svc.server().events().subscriberCount() == 1; }));
  std::vector<std::string> lines;
  core::LogObserver obs([&](std::string_view l) { lines.emplace_back(l); });
  // NaN has no form in JSON, so this event cannot be encoded.
  svc.server().events().Emit("vp:process:progress", {{"percent", std::nan("")}});
  svc.server().events().Emit("dl:progress", {{"progress", 2}});
  ASSERT_TRUE(s.readUntil("\"progress\":2}", budget(10s)));
  // The good event was emitted second, so an exact match shows that the bad one put nothing on the
  // stream before it.
  EXPECT_EQ(s.frames(), "event: dl:progress\ndata: {\"progress\":2}\n\n");
  ASSERT_EQ(lines.size(), 1u);
  // Only the beginning of the line is fixed; the reason after the colon may vary.
  EXPECT_EQ(lines[0].rfind("[local] 事件序列化失败 event=vp:process:progress: ", 0), 0u)
      << lines[0];
}

TEST(Broadcaster, QueueHoldsAtMost256Frames) {
  Broadcaster b;
  auto q = b.subscribe();
  for (int i = 0; i < 300; ++i) b.Emit("e", {{"i", i}});
  std::string frames;
  // Nobody drains during the 300 emits, so 256 frames remain and 44 are lost. SIZE_MAX keeps the
  // size limit from cutting the drain short.
  EXPECT_EQ(q->drain(frames, SIZE_MAX, 0ms), 256u);
  b.unsubscribe(q);
  EXPECT_TRUE(q->closed());
  EXPECT_EQ(b.subscriberCount(), 0u);
}

}  // namespace
}  // namespace velmora::localserver
