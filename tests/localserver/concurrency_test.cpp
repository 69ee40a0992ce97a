// Long local methods and open event streams must never keep a new request
// from being answered.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "support/eventually.hpp"
#include "support/local_service.hpp"
#include "support/time_scale.hpp"

namespace velmora::localserver {
namespace {

using namespace std::chrono_literals;
using testing::budget;

struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  int waiting = 0;
};

TEST(Concurrency, SixtyBlockedCallsAndFiveStreamsLeaveRoomForMore) {
  auto gate = std::make_shared<Gate>();
  ServerOptions o;
  o.token = "t";
  o.dist = testing::samplePages();
  o.shellIdentifier = "desktop";
  o.extra["Block"] = [gate](const std::string&) -> core::Result<Payload> {
    std::unique_lock lk(gate->mu);
    ++gate->waiting;
    gate->cv.notify_all();
    gate->cv.wait(lk, [&] { return gate->open; });
    return Payload("released");
  };
  testing::LocalService svc(std::move(o));

  std::vector<std::thread> callers;
  std::atomic<int> released{0};
  for (int i = 0; i < 60; ++i) {
    callers.emplace_back([&] {
      auto c = svc.client();
      c->set_read_timeout(budget(60s));
      auto res = c->Post("/local/Block", {{"Authorization", "Bearer t"}}, "", "application/json");
      if (res && res->body == "{\"ok\":true,\"data\":\"released\"}") ++released;
    });
  }
  std::atomic<bool> stopStreams{false};
  std::vector<std::thread> streams;
  for (int i = 0; i < 5; ++i) {
    streams.emplace_back([&] {
      auto c = svc.client();
      c->Get("/local/events", {{"Authorization", "Bearer t"}},
             [&](const char*, size_t) { return !stopStreams.load(); });
    });
  }
  {
    std::unique_lock lk(gate->mu);
    ASSERT_TRUE(gate->cv.wait_for(lk, budget(30s), [&] { return gate->waiting == 60; }));
  }
  ASSERT_TRUE(testing::eventually([&] { return svc.server().events().subscriberCount() == 5; },
                                  budget(10s)))
      << svc.server().events().subscriberCount() << " streams subscribed";

  // With all of that in flight, new requests still get answered: a server that made them
  // wait for a free thread would not answer before the gate opens.
  auto start = std::chrono::steady_clock::now();
  auto c = svc.client();
  auto version =
      c->Post("/local/GetAppVersion", {{"Authorization", "Bearer t"}}, "", "application/json");
  ASSERT_TRUE(version);
  EXPECT_EQ(version->status, 200);
  auto page = c->Get("/assets/app.js");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - start, budget(10s));

  {
    std::lock_guard lk(gate->mu);
    gate->open = true;
  }
  gate->cv.notify_all();
  for (auto& t : callers) t.join();
  EXPECT_EQ(released.load(), 60);
  stopStreams = true;
  svc.server().events().Emit("dl:progress",
                             {{"progress", 100}});  // wakes the readers so they can stop
  for (auto& t : streams) t.join();
}

}  // namespace
}  // namespace velmora::localserver
