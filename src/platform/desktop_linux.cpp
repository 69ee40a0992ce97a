// The freedesktop file-manager interface over D-Bus when a file manager owns
// it; otherwise xdg-open on the folder.
#include <gio/gio.h>

#include "platform/desktop.hpp"
#include "platform/process.hpp"

namespace velmora::platform {

namespace {

constexpr const char* kFileManagerName = "org.freedesktop.FileManager1";

std::string fileUri(const std::filesystem::path& p) {
  // GLib escapes characters a URI cannot hold, such as spaces. Both the object and the returned
  // text belong to this function and are released here.
  GFile* f = g_file_new_for_path(p.c_str());
  char* uri = g_file_get_uri(f);
  std::string out = uri ? uri : "";
  g_free(uri);
  g_object_unref(f);
  return out;
}

// Calls ShowItems or ShowFolders; false when no file manager answers.
bool callFileManager(const char* method, const std::filesystem::path& p) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  bool ok = false;
  // Ownership is asked first because calling the method directly could make the bus start a
  // service for that name. A failure or a wait beyond 2000 ms leaves hasOwner false.
  GVariant* owner = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", kFileManagerName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000,
      nullptr, &error);
  gboolean hasOwner = FALSE;
  if (owner) {
    g_variant_get(owner, "(b)", &hasOwner);
    g_variant_unref(owner);
  }
  // The next call needs error to be null again.
  g_clear_error(&error);
  if (hasOwner) {
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&uris, "s", fileUri(p).c_str());
    // The call takes over the floating parameters, which consume the builder, so neither is freed
    // here. No reply within 5000 ms counts as failure, and the caller turns to xdg-open.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, kFileManagerName, "/org/freedesktop/FileManager1", kFileManagerName, method,
        g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (reply) {
      g_variant_unref(reply);
      ok = true;
    }
    g_clear_error(&error);
  }
  g_object_unref(bus);
  return ok;
}

}  // namespace

core::Status revealFile(const std::filesystem::path& file) {
  if (callFileManager("ShowItems", file)) return {};
  // xdg-open on the file itself would open it in its application, so the fallback passes the
  // parent folder, without a selection.
  return spawnDetached("xdg-open", {file.parent_path().string()});
}

core::Status openFolder(const std::filesystem::path& folder) {
  if (callFileManager("ShowFolders", folder)) return {};
  return spawnDetached("xdg-open", {folder.string()});
}

}  // namespace velmora::platform
