#include <gio/gio.h>

#include "platform/notify.hpp"

namespace velmora::platform {

namespace {

// A service that does not answer must not hold the page's call for long.
constexpr int kCallTimeoutMs = 5000;

core::Error fromGError(GError* err, std::string_view what) {
  std::string message(what);
  if (err) {
    message += ": ";
    message += err->message;
    g_error_free(err);
  }
  return core::Error::make(message);
}

// The body as the notification service's markup reads it.
std::string escapeNotificationBody(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace

core::Status sendDesktopNotification(const DesktopNotification& n) {
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!bus) return core::fail(fromGError(err, "session bus"));
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  // Servers that render body markup would turn <a href="file:…"> and <img> in a
  // page's text into links and pictures; the summary is plain text everywhere.
  const std::string body = escapeNotificationBody(n.body);
  // (app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout)
  GVariant* params = g_variant_new("(susssasa{sv}i)", n.appName.c_str(), 0u, n.icon.c_str(),
                                   n.title.c_str(), body.c_str(), &actions, &hints, -1);
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
      "org.freedesktop.Notifications", "Notify", params, G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &err);
  g_object_unref(bus);
  if (!reply) return core::fail(fromGError(err, "org.freedesktop.Notifications.Notify"));
  g_variant_unref(reply);
  return {};
}

}  // namespace velmora::platform
