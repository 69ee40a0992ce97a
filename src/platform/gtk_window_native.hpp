#pragma once
// The toolkit side of the window, for the other GTK sources of this layer.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/window.hpp"

namespace velmora::platform {

struct Window::Native {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
};

}  // namespace velmora::platform
