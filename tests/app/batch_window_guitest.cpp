// The batch page in the real window (WebKitGTK under Xvfb), run in this
// process through the desktop host against the development cloud, and driven
// by script in the page as a user's clicks would drive it: ten paced
// downloads at once, with a cancel that must reach the host while all ten
// run, and a home-page trace that must answer while they run. The web view
// keeps few connections to one host, so either would be stuck behind the ten
// if they held them.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/desktop_host.hpp"
#include "app/memory_secret_store.hpp"
#include "platform/window.hpp"
#include "support/dev_cloud.hpp"
#include "support/fixed_ports.hpp"
#include "support/temp_dir.hpp"
#include "support/time_scale.hpp"

namespace velmora::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nlohmann::json;
using testing::budget;

const std::string kToken(64, 'b');
constexpr int kDemoId = 10001;
constexpr int kTen = 10;
// Queued behind ten blocking calls, a request waits for a paced download to end (13 s for these
// files at 2 KiB/s) or for a held trace; these bounds leave room for a loaded machine and still
// catch that.
constexpr int kSlowRate = 2048;
constexpr auto kTightCancelBound = 6s;
constexpr auto kTightPromptBound = 4s;
// A paced run ends well inside this, even on a loaded machine.
constexpr auto kRunLimit = 90s;

long long msSince(Clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

// Script in the window's page, from the test's thread: each call waits for
// the page's answer, never past its deadline.
class Page {
 public:
  explicit Page(platform::Window& window) : window_(window) {}

  // The value of script as JSON; an error when it threw or no answer came in time.
  core::Result<json> eval(const std::string& script,
                          std::chrono::milliseconds limit = budget(10s)) {
    auto answer = std::make_shared<std::promise<core::Result<std::string>>>();
    auto got = answer->get_future();
    window_.runScript(script,
                      [answer](core::Result<std::string> r) { answer->set_value(std::move(r)); });
    if (got.wait_for(limit) != std::future_status::ready)
      return core::fail(core::Error::make("no answer from the page within " +
                                          std::to_string(limit.count()) + " ms"));
    auto text = got.get();
    if (!text) return core::fail(text.error());
    return json::parse(*text);
  }

  // Until the expression is true (a throw or a page between loads counts as
  // not yet); false at the deadline.
  bool waitUntil(const std::string& expression, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    const std::string script =
        "(() => { try { return !!(" + expression + "); } catch (e) { return false; } })()";
    while (Clock::now() < end) {
      auto v = eval(script, std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::max<Clock::duration>(end - Clock::now(), 1ms)));
      if (v && *v == true) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  // What the page shows, for failure messages.
  std::string shown() {
    auto v = eval("location.pathname + ': ' + document.body.innerText.slice(0, 400)");
    return v && v->is_string() ? v->get<std::string>() : "(the page did not answer)";
  }

 private:
  platform::Window& window_;
};

// The data of the cloud's reply to an admin request, which must have succeeded.
json admin(const json& reply) {
  if (!reply.is_object() || reply.value("code", 0) != 200)
    throw std::runtime_error("admin request failed: " + reply.dump());
  return reply.at("data");
}

std::string quoted(const std::string& s) {
  return json(s).dump();
}

// The app has mounted its pages.
const std::string kMounted =
    "document.readyState === 'complete' && !!document.querySelector('#app *')";

// Page steps, as the user's typing and clicks: a field is typed into with an
// input event, a button found by its text and clicked.
std::string typeInto(const std::string& selector, const std::string& text) {
  return "(() => { const el = document.querySelector(" + quoted(selector) +
         "); el.value = " + quoted(text) +
         "; el.dispatchEvent(new Event('input', { bubbles: true })); return true; })()";
}

// An enabled button of the page (outside its dialogs) by its text.
std::string buttonNamed(const std::string& label) {
  return "[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === " +
         quoted(label) + " && !b.disabled && !b.closest('[role=dialog]'))";
}

// An enabled button of the dialog that `dialog` finds, by its text.
std::string dialogButton(const std::string& dialog, const std::string& label) {
  return "[...(" + dialog +
         ").querySelectorAll('button')].find((b) => b.textContent.trim() === " + quoted(label) +
         " && !b.disabled)";
}

std::string click(const std::string& element) {
  return "(() => { " + element + ".click(); return true; })()";
}

const std::string kCancelDialog =
    "[...document.querySelectorAll('[role=dialog]')].find((d) => "
    "d.textContent.includes('确定要取消批量下载吗？'))";

// The states and texts of the batch table's status cells, in table order. The text is read from
// the document, not as rendered: rows out of sight are not rendered, and WebKit gives them an
// empty innerText.
const std::string kStatusCells =
    "[...document.querySelectorAll('table.tasks tbody td.status')].map((c) => "
    "({ state: c.dataset.status, text: c.textContent.trim() }))";

// One run of the desktop host in this process with a fresh home, its save
// folder and a development cloud of its own; the scene runs on a thread of
// its own once the first page has loaded, and the window closes after it.
class Session {
 public:
  Session() {
    const fs::path h = home_.path();
    for (const char* d : {"cache", "data", "config", "run", "save"}) fs::create_directories(h / d);
    fs::permissions(h / "run", fs::perms::owner_all);
    // Before any thread exists: the host and the toolkit read these as they start.
    setenv("HOME", h.c_str(), 1);
    setenv("XDG_CACHE_HOME", (h / "cache").c_str(), 1);
    setenv("XDG_DATA_HOME", (h / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (h / "config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (h / "run").c_str(), 1);
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("VELMORA_LOCAL_TOKEN", kToken.c_str(), 1);
    setenv("VELMORA_TMPREG_FILE", (h / "tmp_registry.txt").c_str(), 1);
    cloud = std::make_unique<testing::DevCloud>();
    setenv("VELMORA_API_BASE", cloud->base().c_str(), 1);
    // Nothing in the way of the home page.
    (void)admin(cloud->post("/__admin/announcement", {{"announcement", nullptr}}));
  }

  fs::path save() const { return home_.path() / "save"; }
  std::string log() const {
    std::ifstream in(home_.path() / "cache" / "velmora" / "logs" / "client.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Runs the host until the scene is over and the window has closed.
  void run(const std::function<void(Page&)>& scene) {
    // The host keeps its service, its App and the toolkit's folders for the rest of the process.
    static std::atomic<int> runs{0};
    if (runs++ > 0)
      FAIL() << "one case per process: run the cases through CTest or one at a time with "
                "--gtest_filter";
    // The desktop host takes the first free start-up port; a stray holder would move it.
    const std::string holders = testing::startPortRangeHolders();
    ASSERT_TRUE(holders.empty()) << holders;
    std::thread driver;
    std::atomic<bool> ended{false};
    // The scene's waits all have deadlines; this one covers a window that never shows a page
    // or never closes, which would otherwise hold the test until CTest gives up.
    std::thread watchdog([this, &ended] {
      std::unique_lock lk(mu_);
      if (!cv_.wait_for(lk, budget(420s), [&] { return ended.load(); })) {
        std::fprintf(stderr, "the window never finished its scene; the host's log:\n%s\n",
                     log().c_str());
        std::fflush(nullptr);
        cloud.reset();  // it would outlive the process and hold the test's output open
        std::_Exit(1);
      }
    });
    DesktopHostOptions options;
    options.secrets = &secrets_;
    options.onFirstPage = [&](platform::Window& window) {
      driver = std::thread([this, &window, &scene] {
        Page page(window);
        try {
          scene(page);
        } catch (const std::exception& e) {
          ADD_FAILURE() << "the scene stopped: " << e.what();
        }
        closeWindow(page, window);
      });
    };
    const int status = runDesktopHost(std::move(options));
    if (driver.joinable()) driver.join();
    {
      std::lock_guard lk(mu_);
      ended = true;
    }
    cv_.notify_all();
    watchdog.join();
    EXPECT_EQ(status, 0) << log();
  }

  // The settings page's stored values: concurrency ten, files named by post id alone (so each
  // name is known), and the save folder, so that no folder dialog opens. The pages read them as
  // they start, so the page is loaded again.
  void storeSettings(Page& page) {
    ASSERT_TRUE(page.waitUntil(kMounted, budget(60s))) << page.shown() << log();
    json filenames = {
        {"order", {"aweme_id", "original", "nickname", "resolution", "aspect", "title"}},
        {"enabled", {"aweme_id"}}};
    json settings = {{"concurrency", kTen}, {"chunks", 4}};
    json savePath = {{"savePath", save().string()}};
    auto stored = page.eval(
        "(() => { localStorage.setItem(" + quoted("filename_config_" + std::to_string(kDemoId)) +
        ", " + quoted(filenames.dump()) + "); localStorage.setItem('dl_settings', " +
        quoted(settings.dump()) + "); localStorage.setItem('dl_save_path', " +
        quoted(savePath.dump()) +
        "); window.__beforeReload = true; location.reload(); return true; })()");
    ASSERT_TRUE(stored) << stored.error().message();
    ASSERT_TRUE(page.waitUntil("!window.__beforeReload && " + kMounted, budget(60s)))
        << page.shown();
  }

  // Signs in as the demo user from the sign-in page and waits for the home page.
  void signIn(Page& page) {
    ASSERT_TRUE(page.waitUntil("document.querySelector('#lg-user')", budget(30s))) << page.shown();
    ASSERT_TRUE(page.eval(typeInto("#lg-user", "demo")));
    ASSERT_TRUE(page.eval(typeInto("#lg-pass", "demo123456")));
    ASSERT_TRUE(page.waitUntil(buttonNamed("立即登录"), budget(10s))) << page.shown();
    ASSERT_TRUE(page.eval(click(buttonNamed("立即登录"))));
    ASSERT_TRUE(page.waitUntil(
        "location.pathname === '/home' && !!localStorage.getItem('web_client_token')", budget(30s)))
        << page.shown();
  }

  // Through the side bar, as the user moves between pages.
  void openFromSideBar(Page& page, const std::string& label, const std::string& path,
                       const std::string& ready) {
    auto link = page.eval(
        "(() => { const a = [...document.querySelectorAll('.sidebar .nav-item')].find((a) => "
        "a.textContent.includes(" +
        quoted(label) + ")); if (!a) return false; a.click(); return true; })()");
    ASSERT_TRUE(link && *link == true)
        << "no \"" << label << "\" in the side bar: " << page.shown();
    ASSERT_TRUE(
        page.waitUntil("location.pathname === " + quoted(path) + " && " + ready, budget(15s)))
        << page.shown();
  }
  void openBatch(Page& page) {
    openFromSideBar(page, "批量下载", "/batch", "!!document.querySelector('textarea.links')");
  }
  void openHome(Page& page) {
    openFromSideBar(page, "视频溯源", "/home", "!!document.querySelector('.trace-btn')");
  }

  // Ten share links of the small sample, their downloads paced at rate, pasted and started.
  json startTen(Page& page, int rate) {
    json links = admin(cloud->get("/__admin/links?count=10&sample=portrait-hd")).at("links");
    (void)admin(cloud->post("/__admin/media/rate", {{"bytes_per_sec", rate}}));
    cloud->del("/__admin/media/stats");
    std::string text;
    for (const auto& l : links) text += l.at("share_text").get<std::string>() + "\n";
    EXPECT_TRUE(page.eval(typeInto("textarea.links", text)));
    EXPECT_TRUE(page.waitUntil(buttonNamed("开始下载"), budget(10s))) << page.shown();
    EXPECT_TRUE(page.eval(click(buttonNamed("开始下载"))));
    return links;
  }

  int activeMedia() const {
    return admin(cloud->get("/__admin/media/stats")).at("active").get<int>();
  }

  // Until the cloud has `want` media replies open; false at the deadline.
  bool waitActive(int want, std::chrono::milliseconds limit, int* seen = nullptr) const {
    const auto end = Clock::now() + limit;
    int last = -1;
    while (Clock::now() < end) {
      last = activeMedia();
      if (last == want) break;
      std::this_thread::sleep_for(20ms);
    }
    if (seen) *seen = last;
    return last == want;
  }

  // Until the table holds `total` rows that have all ended (done, failed or cancelled).
  json waitSettled(Page& page, int total) {
    const std::string settled =
        "(() => { const c = [...document.querySelectorAll('table.tasks tbody td.status')]; "
        "return c.length === " +
        std::to_string(total) +
        " && c.every((x) => ['success', 'failed', 'cancelled'].includes(x.dataset.status)); })()";
    EXPECT_TRUE(page.waitUntil(settled, budget(kRunLimit))) << page.shown();
    auto cells = page.eval(kStatusCells);
    return cells ? *cells : json::array();
  }

  // A home-page trace from the click to "溯源成功", in ms by the page's clock; -1 when it failed.
  double homeTraceMs(Page& page, const std::string& shareText) {
    const std::string input =
        "[...document.querySelectorAll('input, textarea')].find((el) => "
        "(el.placeholder || '').startsWith('粘贴抖音视频分享地址'))";
    auto typed =
        page.eval("(() => { const el = " + input + "; el.value = " + quoted(shareText) +
                  "; el.dispatchEvent(new Event('input', { bubbles: true })); return true; "
                  "})()");
    EXPECT_TRUE(typed) << (typed ? "" : typed.error().message());
    EXPECT_TRUE(page.waitUntil("!document.querySelector('.trace-btn').disabled", budget(10s)));
    // The page keeps the last trace's status until the new one starts, so the outcome counts only
    // once the new trace has been seen loading (or after a second, should it end between looks).
    auto started = page.eval(R"((() => {
      const out = (window.__trace = { ms: null, error: null });
      const t0 = performance.now();
      document.querySelector('.trace-btn').click();
      let seenLoading = false;
      const look = () => {
        const st = document.querySelector('.status');
        if (st && st.classList.contains('loading')) seenLoading = true;
        if (st && (seenLoading || performance.now() - t0 > 1000)) {
          if (st.classList.contains('success')) return void (out.ms = performance.now() - t0);
          if (st.classList.contains('error')) return void (out.error = st.textContent.trim());
        }
        if (performance.now() - t0 > 120000) return void (out.error = 'no end within 120 s');
        setTimeout(look, 5);
      };
      look();
      return true;
    })())");
    EXPECT_TRUE(started) << (started ? "" : started.error().message());
    EXPECT_TRUE(
        page.waitUntil("window.__trace.ms !== null || window.__trace.error !== null", budget(60s)))
        << page.shown();
    auto out = page.eval("window.__trace");
    if (!out || !out->is_object()) return -1;
    EXPECT_TRUE(out->at("error").is_null()) << out->dump();
    return out->at("ms").is_number() ? out->at("ms").get<double>() : -1;
  }

  std::unique_ptr<testing::DevCloud> cloud;

 private:
  // The pages' own quit, which asks nothing.
  void closeWindow(Page& page, platform::Window& window) {
    auto port = page.eval("Number(location.port)");
    if (port && port->is_number_integer()) {
      httplib::Client c("127.0.0.1", port->get<int>());
      c.set_read_timeout(10, 0);
      if (auto r = c.Post("/local/ShellWindowClose", {{"Authorization", "Bearer " + kToken}}, "{}",
                          "application/json");
          r && r->status == 200)
        return;
    }
    ADD_FAILURE() << "the pages' quit did not answer; closing the window";
    window.requestClose();
  }

  testing::TempDir home_;
  MemorySecretStore secrets_;
  std::mutex mu_;
  std::condition_variable cv_;
};

std::vector<std::string> filesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

bool displayAndBus(std::string& missing) {
  const char* display = std::getenv("DISPLAY");
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!display || !*display) missing = "no X display (the CTest entry runs it under xvfb-run)";
  if (!bus || !*bus) missing = "no session bus (the CTest entry runs it under dbus-run-session)";
  return missing.empty();
}

TEST(BatchWindow, CancelOfTenRunningDownloadsReachesTheHostAtOnceAndLeavesNothing) {
  std::string missing;
  if (!displayAndBus(missing)) GTEST_SKIP() << missing;
  Session s;
  long long cancelMs = -1;
  json cells;
  s.run([&](Page& page) {
    s.storeSettings(page);
    if (::testing::Test::HasFatalFailure()) return;
    s.signIn(page);
    if (::testing::Test::HasFatalFailure()) return;
    s.openBatch(page);
    if (::testing::Test::HasFatalFailure()) return;
    s.startTen(page, kSlowRate);
    int seen = 0;
    ASSERT_TRUE(s.waitActive(kTen, budget(30s), &seen))
        << "media replies open: " << seen << "; " << page.shown();

    ASSERT_TRUE(page.eval(click(buttonNamed("取消下载"))));
    const std::string confirm = dialogButton(kCancelDialog, "确认");
    ASSERT_TRUE(page.waitUntil(confirm, budget(5s))) << "no cancel confirmation: " << page.shown();
    const auto t0 = Clock::now();
    ASSERT_TRUE(page.eval(click(confirm)));
    EXPECT_TRUE(s.waitActive(0, budget(20s), &seen)) << "media replies still open: " << seen;
    cancelMs = msSince(t0);

    cells = s.waitSettled(page, kTen);
    (void)admin(s.cloud->post("/__admin/media/rate", {{"bytes_per_sec", 0}}));
  });
  // A scene that stopped early leaves nothing worth checking.
  if (HasFatalFailure()) return;

  std::printf("# cancel of ten running downloads reached the host after %lld ms\n", cancelMs);
  ASSERT_GE(cancelMs, 0);
  EXPECT_LE(cancelMs, budget(kTightCancelBound).count());
  ASSERT_EQ(cells.size(), static_cast<size_t>(kTen)) << cells.dump();
  for (const auto& c : cells) EXPECT_EQ(c.at("text"), "已取消") << cells.dump();
  // No video, and no hidden temporary file either.
  EXPECT_EQ(filesIn(s.save()), std::vector<std::string>{});
}

TEST(BatchWindow, AHomePageTraceAnswersWhileTenDownloadsRunAndTheBatchStillFinishes) {
  std::string missing;
  if (!displayAndBus(missing)) GTEST_SKIP() << missing;
  Session s;
  double idleMs = -1, busyMs = -1;
  int openAfterTrace = -1;
  json links, cells;
  s.run([&](Page& page) {
    json two = admin(s.cloud->get("/__admin/links?count=2&sample=portrait-hd")).at("links");
    s.storeSettings(page);
    if (::testing::Test::HasFatalFailure()) return;
    s.signIn(page);
    if (::testing::Test::HasFatalFailure()) return;
    // Idle under the same pacing: the trace's own reads of the video are paced too.
    (void)admin(s.cloud->post("/__admin/media/rate", {{"bytes_per_sec", kSlowRate}}));
    idleMs = s.homeTraceMs(page, two[0].at("share_text").get<std::string>());

    s.openBatch(page);
    if (::testing::Test::HasFatalFailure()) return;
    // Slower than the trace, so the ten are surely still running when it ends.
    links = s.startTen(page, kSlowRate);
    int seen = 0;
    ASSERT_TRUE(s.waitActive(kTen, budget(30s), &seen))
        << "media replies open: " << seen << "; " << page.shown();
    s.openHome(page);
    if (::testing::Test::HasFatalFailure()) return;
    busyMs = s.homeTraceMs(page, two[1].at("share_text").get<std::string>());
    openAfterTrace = s.activeMedia();

    (void)admin(s.cloud->post("/__admin/media/rate", {{"bytes_per_sec", 0}}));
    s.openBatch(page);
    if (::testing::Test::HasFatalFailure()) return;
    cells = s.waitSettled(page, kTen);
  });
  // A scene that stopped early leaves nothing worth checking.
  if (HasFatalFailure()) return;

  std::printf("# home trace: %.0f ms idle, %.0f ms during ten downloads (%d still open after it)\n",
              idleMs, busyMs, openAfterTrace);
  ASSERT_GT(idleMs, 0);
  ASSERT_GT(busyMs, 0);
  EXPECT_GT(openAfterTrace, 0) << "the trace did not run while the downloads were open";
  const double bound =
      std::max(1.5 * idleMs, idleMs + static_cast<double>(budget(kTightPromptBound).count()));
  EXPECT_LE(busyMs, bound) << "idle " << idleMs << " ms";
  ASSERT_EQ(cells.size(), static_cast<size_t>(kTen)) << cells.dump();
  for (const auto& c : cells) EXPECT_EQ(c.at("text"), "已完成") << cells.dump();
  std::vector<std::string> want;
  for (const auto& l : links) want.push_back(l.at("aweme_id").get<std::string>() + ".mp4");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(filesIn(s.save()), want);
}

}  // namespace
}  // namespace velmora::app

// The host's local service keeps running after its window has closed and is never shut down in
// order, as in the desktop executable: the process ends without running static destructors
// under the service's threads.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  std::fflush(nullptr);
  std::_Exit(status);
}
