// Script run in the window's page under Xvfb, against a page served over
// loopback HTTP: values come back as JSON text and undefined as null; a throw,
// a syntax error and values the page cannot hand over (functions, promises)
// as errors; the page's own origin and storage are in reach; and a caller on
// another thread gets its answer on the window's.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "../support/time_scale.hpp"
#include "platform/window.hpp"

namespace velmora::platform {
namespace {

using namespace std::chrono_literals;

const char* kPage = R"(<!doctype html><html><head><title>script page</title></head>
<body><p id="greeting">你好</p><script>window.answer = 42;</script></body></html>)";

struct Outcome {
  bool ok = false;
  std::string text;  // the JSON, or the error's message
  bool onWindowThread = false;
};

TEST(WindowScript, ValuesComeBackAsJsonAndThrowsAsErrorsOnTheWindowsThread) {
  httplib::Server http;
  http.Get(".*", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kPage, "text/html; charset=utf-8");
  });
  http.set_keep_alive_max_count(1);  // nothing lingers when the server stops
  int port = http.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { http.listen_after_bind(); });
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);

  struct Case {
    const char* name;
    std::string script;
    bool ok;
    std::string want;  // the JSON value, or a part of the error's message
  };
  const std::vector<Case> cases = {
      {"an object", R"(({ n: 1.5, list: [true, null, "中文"], nested: { s: "a\"b" } }))", true,
       R"({"n":1.5,"list":[true,null,"中文"],"nested":{"s":"a\"b"}})"},
      {"a number", "6 * 7", true, "42"},
      {"the page's own globals and document",
       "[window.answer, document.title, "
       "document.getElementById('greeting').textContent, location.origin]",
       true, R"([42,"script page","你好",")" + origin + R"("])"},
      {"the page's storage", "localStorage.setItem('k', 'v'); localStorage.getItem('k')", true,
       R"("v")"},
      {"undefined", "undefined", true, "null"},
      {"a function", "(() => 1)", false, ""},
      {"a promise, not awaited", "Promise.resolve(5)", false, ""},
      {"a page element", "document.body", false, ""},
      {"a throw", "throw new Error('boom at the page')", false, "boom at the page"},
      {"a syntax error", "(1 +", false, "SyntaxError"},
  };

  std::thread::id windowThread;
  std::vector<Outcome> got(cases.size());
  std::thread caller;
  WindowOptions o;
  o.applicationId = "velmora-window-script-test";
  o.title = "Window script test";
  o.width = o.minWidth = 640;
  o.height = o.minHeight = 400;
  o.internalScheme = "velmora-test";
  o.startURL = "velmora-test://app/";
  o.assetHandler = [&](const std::string& uri) {
    return AssetReply{302, {{"Location", origin + uri}}, ""};
  };
  o.navigationPolicy = [&](const std::string& url) {
    return url.starts_with(origin) ? Navigation::Allow : Navigation::Block;
  };
  o.onPageReady = [&](Window& window, const std::string&) {
    if (caller.joinable()) return;
    windowThread = std::this_thread::get_id();
    // As a test or a host task would call it: from a thread of its own, one script after the
    // other, each answer awaited with a deadline.
    caller = std::thread([&window, &cases, &got, &windowThread] {
      for (size_t i = 0; i < cases.size(); ++i) {
        auto answer = std::make_shared<std::promise<Outcome>>();
        auto future = answer->get_future();
        window.runScript(cases[i].script, [answer, &windowThread](core::Result<std::string> r) {
          Outcome out;
          out.ok = r.has_value();
          out.text = r ? *r : r.error().message();
          out.onWindowThread = std::this_thread::get_id() == windowThread;
          answer->set_value(std::move(out));
        });
        if (future.wait_for(testing::budget(30s)) != std::future_status::ready) {
          got[i].text = "no answer within its deadline";
          continue;
        }
        got[i] = future.get();
      }
      window.requestClose();
    });
  };

  auto run = runWindow(std::move(o));
  if (caller.joinable()) caller.join();
  http.stop();
  serving.join();
  ASSERT_TRUE(run) << run.error().message();

  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(got[i].ok, c.ok) << c.name << ": " << got[i].text;
    if (c.ok) {
      EXPECT_EQ(nlohmann::json::parse(got[i].text, nullptr, false), nlohmann::json::parse(c.want))
          << c.name << ": " << got[i].text;
    } else {
      EXPECT_NE(got[i].text.find(c.want), std::string::npos) << c.name << ": " << got[i].text;
    }
    EXPECT_TRUE(got[i].onWindowThread) << c.name;
  }
}

}  // namespace
}  // namespace velmora::platform
