#include "platform/gtk_main_thread.hpp"

#include <glib.h>

#include <atomic>
#include <thread>

namespace velmora::platform::gtk {

namespace {

std::atomic<std::thread::id> gMainThread{};

gboolean runOnce(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void destroy(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

}  // namespace

void adoptMainThread() {
  gMainThread.store(std::this_thread::get_id());
}

bool onMainThread() {
  return gMainThread.load() == std::this_thread::get_id();
}

void post(std::function<void()> fn) {
  if (onMainThread()) {
    fn();
    return;
  }
  // Always through a source of the default context: g_main_context_invoke
  // would run fn right here when the main loop is not running at the moment.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, runOnce, new std::function<void()>(std::move(fn)), destroy);
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

}  // namespace velmora::platform::gtk
