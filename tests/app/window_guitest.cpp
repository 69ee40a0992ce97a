// The window layer on its own, under Xvfb, against a recording HTTP server:
// the start cookie, following the internal redirect with path and query
// intact, the navigation and new-window hooks, the page-ready and
// before-close hooks, and the clipboard called from another thread.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/dialogs.hpp"
#include "platform/gtk_window_native.hpp"
#include "platform/window.hpp"

namespace velmora::platform {
namespace {

// A page that is one big link to a new window, and that leaves for another
// origin once it has been painted.
const char* kPage = R"(<!doctype html><html><head><title>t</title></head><body style="margin:0">
<a href="https://example.com/popup?a=1" target="_blank"
   style="display:block;position:fixed;left:0;top:0;right:0;bottom:0">popup</a>
<script>
  // Once a frame has been painted the link can be clicked; then leave.
  addEventListener("load", () => requestAnimationFrame(() => requestAnimationFrame(() => {
    document.title = "painted";
    setTimeout(() => { location.href = "https://example.com/leave"; }, 0);
  })));
</script>
</body></html>)";

// A real left click on the web view, as the user would make it.
void clickInto(WebKitWebView* view, double x, double y) {
  GdkWindow* target = gtk_widget_get_window(GTK_WIDGET(view));
  GdkDevice* pointer =
      gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(target)));
  for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* ev = gdk_event_new(type);
    ev->button.window = GDK_WINDOW(g_object_ref(target));
    ev->button.send_event = TRUE;
    ev->button.time = GDK_CURRENT_TIME;
    ev->button.x = x;
    ev->button.y = y;
    ev->button.button = 1;
    gdk_event_set_device(ev, pointer);
    gtk_main_do_event(ev);
    gdk_event_free(ev);
  }
}

TEST(Window, LoadsTheStartPageWithItsCookieAndHandsNavigationsToTheHooks) {
  std::mutex mu;
  std::vector<std::string> requests, ready, navigations, newWindows;
  auto record = [&](std::vector<std::string>& to, std::string s) {
    std::lock_guard lk(mu);
    to.push_back(std::move(s));
    return navigations.size() + newWindows.size();
  };

  httplib::Server http;
  http.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    record(requests, req.target + " | " + req.get_header_value("Cookie"));
    res.set_content(kPage, "text/html");
  });
  http.set_keep_alive_max_count(1);  // nothing lingers when the server stops
  int port = http.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { http.listen_after_bind(); });
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);

  Window* window = nullptr;
  std::string clipboardBack;
  std::atomic<int> closeAsks{0};
  // Once both hooks have been seen: the clipboard from another thread, as an
  // HTTP task would use it, then two close requests, of which the hook
  // refuses the first.
  auto finish = [&] {
    std::thread([&] {
      (void)writeClipboardText(*window, "剪贴板 ✓");
      clipboardBack = readClipboardText(*window).value_or("<error>");
      window->requestClose();
      window->requestClose();
    }).detach();
  };

  WindowOptions o;
  o.applicationId = "velmora-window-test";
  o.title = "Window test";
  o.width = o.minWidth = 800;
  o.height = o.minHeight = 500;
  o.internalScheme = "velmora-test";
  o.startURL = "velmora-test://app/home?x=1&y=%E4%B8%AD";
  o.cookies = {{"127.0.0.1", "velmora_window", "s3cret"}};
  o.assetHandler = [&](const std::string& uri) {
    return AssetReply{302, {{"Location", origin + uri}}, ""};
  };
  o.navigationPolicy = [&](const std::string& url) {
    if (url.starts_with(origin)) return Navigation::Allow;
    if (record(navigations, url) == 2) finish();
    return Navigation::Block;  // no real browser is started here
  };
  o.newWindowPolicy = [&](const std::string& url) {
    if (record(newWindows, url) == 2) finish();
    return Navigation::Block;
  };
  o.onStartup = [&](Window& w) {
    window = &w;
    g_signal_connect(w.native().view, "notify::title",
                     G_CALLBACK(+[](WebKitWebView* view, GParamSpec*, gpointer) {
                       const char* title = webkit_web_view_get_title(view);
                       if (title && std::string_view(title) == "painted") clickInto(view, 200, 200);
                     }),
                     nullptr);
  };
  o.onPageReady = [&](Window&, const std::string& url) { record(ready, url); };
  o.beforeClose = [&] { return ++closeAsks == 1; };

  auto run = runWindow(std::move(o));
  ASSERT_TRUE(run) << run.error().message();
  http.stop();
  serving.join();

  std::lock_guard lk(mu);
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0], "/home?x=1&y=%E4%B8%AD | velmora_window=s3cret");
  ASSERT_FALSE(ready.empty());
  EXPECT_EQ(ready[0], origin + "/home?x=1&y=%E4%B8%AD");
  EXPECT_EQ(navigations, (std::vector<std::string>{"https://example.com/leave"}));
  EXPECT_EQ(newWindows, (std::vector<std::string>{"https://example.com/popup?a=1"}));
  EXPECT_EQ(clipboardBack, "剪贴板 ✓");
  EXPECT_EQ(closeAsks.load(), 2);
}

}  // namespace
}  // namespace velmora::platform
