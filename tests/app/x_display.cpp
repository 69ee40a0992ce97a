/*
 * Observes the X display from outside the program under test. Window properties and the window
 * tree come from xprop and xwininfo, run as child processes whose output is collected as text.
 * Screenshots are taken of the root window through GDK, again and again until something dark shows
 * in the wanted area or the time is up.
 */
#include "x_display.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "child_process.hpp"
#include "support/time_scale.hpp"

namespace velmora::testing {

namespace {

// Standard output of a short command, and its exit status.
std::pair<std::string, int> capture(const std::string& program,
                                    const std::vector<std::string>& args) {
  ChildProcess p(program, args);
  std::string out;
  while (auto line = p.readLine(testing::budget(std::chrono::seconds(20)))) out += *line + "\n";
  // No exit status in time becomes -1, which callers see as a failure.
  int status = p.wait(testing::budget(std::chrono::seconds(20))).value_or(-1);
  return {out, status};
}

}  // namespace

std::optional<std::string> windowProperties(const std::string& title) {
  auto [out, status] = capture("xprop", {"-name", title, "_NET_WM_NAME", "WM_NAME", "WM_CLASS",
                                         "WM_NORMAL_HINTS", "_NET_WM_ICON"});
  if (status != 0) return std::nullopt;
  return out;
}

std::string windowTree() {
  return capture("xwininfo", {"-root", "-tree"}).first;
}

namespace {

// The area is clipped to the image, so one reaching past the screen is no error.
bool hasInk(GdkPixbuf* shot, const Area& a) {
  int channels = gdk_pixbuf_get_n_channels(shot), stride = gdk_pixbuf_get_rowstride(shot);
  int maxX = std::min(a.x + a.width, gdk_pixbuf_get_width(shot));
  int maxY = std::min(a.y + a.height, gdk_pixbuf_get_height(shot));
  const guchar* pixels = gdk_pixbuf_get_pixels(shot);
  for (int y = std::max(a.y, 0); y < maxY; ++y)
    for (int x = std::max(a.x, 0); x < maxX; ++x) {
      const guchar* p = pixels + y * stride + x * channels;
      // Dark means a channel sum below 384: grey 127 gives 381 and counts, grey 128 does not.
      if (p[0] + p[1] + p[2] < 3 * 128) return true;
    }
  return false;
}

}  // namespace

bool saveScreenshot(const std::string& pngPath, std::optional<Area> inkIn,
                    std::chrono::milliseconds limit) {
  // GDK is initialised on the first call only, and later calls reuse that result.
  static bool ready = gdk_init_check(nullptr, nullptr);
  if (!ready) return false;
  GdkWindow* root = gdk_get_default_root_window();
  int width = gdk_window_get_width(root), height = gdk_window_get_height(root);
  auto deadline = std::chrono::steady_clock::now() + testing::budget(limit);
  GdkPixbuf* shot = nullptr;
  for (;;) {
    shot = gdk_pixbuf_get_from_window(root, 0, 0, width, height);
    if (!shot) return false;
    // At the deadline the last grab is kept, so a blank window still leaves a picture to look at,
    // though the result is then false.
    if (!inkIn || hasInk(shot, *inkIn) || std::chrono::steady_clock::now() >= deadline) break;
    g_object_unref(shot);
    // The web process paints on its own schedule and tells nobody outside;
    // look again after a frame or so.
    g_usleep(50 * 1000);
  }
  std::filesystem::create_directories(std::filesystem::path(pngPath).parent_path());
  bool ok = gdk_pixbuf_save(shot, pngPath.c_str(), "png", nullptr, nullptr);
  if (inkIn) ok = ok && hasInk(shot, *inkIn);
  g_object_unref(shot);
  return ok;
}

}  // namespace velmora::testing
