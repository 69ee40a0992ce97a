/*
 * Runs the application's single GTK window with a WebKit view inside. runWindow builds the view,
 * connects the signal handlers, shows the window, sets the cookies and then loads the start page,
 * staying in the GTK loop until the window is destroyed. The handlers share one State, reached
 * through their data pointer, and pass each event to the matching hook in WindowOptions. Requests
 * on the internal scheme are answered by assetHandler, while other navigations are decided by the
 * policy hooks. Window's methods post their work to the GTK loop.
 */
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/dialogs.hpp"
#include "platform/gtk_main_thread.hpp"
#include "platform/gtk_window_native.hpp"
#include "platform/window.hpp"

namespace velmora::platform {

namespace {

// The handlers hold raw pointers to this, so it must stay at one address and outlive them all.
struct State {
  WindowOptions opts;
  Window::Native native;
  std::unique_ptr<Window> handle;
  WebKitWebContext* context = nullptr;
  // Cookies whose result has not come back yet. The start page loads when this reaches 0.
  size_t cookiesPending = 0;
  // The URI list of the drag over the window, the drag it belongs to, and a drag dropped
  // before its list came. The drags are only compared, never used.
  std::vector<std::string> dragURIs;
  const GdkDragContext* dragOf = nullptr;
  const GdkDragContext* dropPending = nullptr;
};

// The path and query of a URL: everything from the first "/" after "scheme://host".
std::string requestURIOf(const std::string& url) {
  size_t scheme = url.find("://");
  size_t start = scheme == std::string::npos ? 0 : url.find('/', scheme + 3);
  if (start == std::string::npos) {
    size_t query = url.find('?', scheme == std::string::npos ? 0 : scheme + 3);
    return query == std::string::npos ? "/" : "/" + url.substr(query);
  }
  std::string rest = url.substr(start);
  if (size_t hash = rest.find('#'); hash != std::string::npos) rest.resize(hash);
  return rest;
}

bool onInternalScheme(const State& s, const std::string& url) {
  // The colon keeps a longer scheme that merely begins the same from matching.
  return url.starts_with(s.opts.internalScheme + ":");
}

// Header names compare without regard to case and the first match wins. An absent header gives an
// empty string, which onDecidePolicy takes as no redirect.
std::string headerValue(const AssetReply& reply, std::string_view name) {
  for (const auto& [k, v] : reply.headers)
    if (g_ascii_strcasecmp(k.c_str(), std::string(name).c_str()) == 0) return v;
  return {};
}

void answerSchemeRequest(WebKitURISchemeRequest* request, gpointer data) {
  auto* s = static_cast<State*>(data);
  std::string url = webkit_uri_scheme_request_get_uri(request);
  AssetReply reply =
      s->opts.assetHandler ? s->opts.assetHandler(requestURIOf(url)) : AssetReply{404, {}, ""};
  // g_bytes_new copies the body, so the stream stays valid after reply is gone.
  GBytes* bytes = g_bytes_new(reply.body.data(), reply.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(reply.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(reply.status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [k, v] : reply.headers)
    soup_message_headers_append(headers, k.c_str(), v.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The request keeps the references it needs; these are only our own.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Settles the decision in every case. OpenInBrowser first stops the navigation here, so the page
// does not change while the address opens outside.
void applyVerdict(Navigation verdict, const std::string& url, WebKitPolicyDecision* decision) {
  switch (verdict) {
    case Navigation::Allow:
      webkit_policy_decision_use(decision);
      return;
    case Navigation::OpenInBrowser:
      webkit_policy_decision_ignore(decision);
      (void)openURL(url);
      return;
    case Navigation::Block:
      webkit_policy_decision_ignore(decision);
      return;
  }
}

gboolean onDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision,
                        WebKitPolicyDecisionType type, gpointer data) {
  auto* s = static_cast<State*>(data);
  // FALSE leaves responses to the web view's default handling. The two types that remain both
  // carry a navigation action, which the cast below relies on.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  std::string url = webkit_uri_request_get_uri(request);

  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // Let it through to "create", which hands it on once.
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // For a page that is not a redirect the handler runs twice: here for status and headers, then
  // again in answerSchemeRequest for the body. It has to bear being asked twice for one
  // navigation.
  if (onInternalScheme(*s, url)) {
    // A redirect answered from a custom scheme is not followed by the web
    // view, so the window follows it here before any request is made.
    AssetReply reply =
        s->opts.assetHandler ? s->opts.assetHandler(requestURIOf(url)) : AssetReply{};
    std::string location = headerValue(reply, "Location");
    // A 302 with a Location replaces this navigation by a new one, which comes through this
    // handler again. The location is passed on as it stands, not resolved against url.
    if (reply.status >= 300 && reply.status < 400 && !location.empty()) {
      webkit_policy_decision_ignore(decision);
      webkit_web_view_load_uri(view, location.c_str());
      return TRUE;
    }
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  applyVerdict(s->opts.navigationPolicy ? s->opts.navigationPolicy(url) : Navigation::Allow, url,
               decision);
  return TRUE;
}

GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* s = static_cast<State*>(data);
  std::string url = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // Without a policy new windows are blocked. Allow opens nothing either, since only OpenInBrowser
  // has an effect here.
  Navigation verdict = s->opts.newWindowPolicy ? s->opts.newWindowPolicy(url) : Navigation::Block;
  if (verdict == Navigation::OpenInBrowser) (void)openURL(url);
  return nullptr;  // the window never opens a second web view
}

void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* s = static_cast<State*>(data);
  if (event != WEBKIT_LOAD_FINISHED) return;
  const char* uri = webkit_web_view_get_uri(view);
  if (s->opts.onPageReady) s->opts.onPageReady(*s->handle, uri ? uri : "");
}

gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  auto* s = static_cast<State*>(data);
  // Navigations the window ignored on purpose end here too.
  if (g_error_matches(error, WEBKIT_POLICY_ERROR,
                      WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
      g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED))
    return FALSE;
  if (s->opts.onPageFailed) s->opts.onPageFailed(uri ? uri : "", error ? error->message : "");
  // FALSE lets the web view show its own error page.
  return FALSE;
}

gboolean onDelete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* s = static_cast<State*>(data);
  // TRUE stops the close. FALSE lets GTK destroy the window, which leads to onDestroy.
  return s->opts.beforeClose && s->opts.beforeClose() ? TRUE : FALSE;
}

void onDestroy(GtkWidget*, gpointer) {
  // Ends gtk_main, so that runWindow can return.
  gtk_main_quit();
}

// The web view reads the data of a drag while it moves (the page itself is given no file
// names); the window keeps the URI list it received, and hands it over on the drop.
void handDrop(State* s) {
  // All drag state is reset before the hook runs, so a hook that runs the main loop, for a dialog
  // say, cannot meet this drop again.
  s->dropPending = nullptr;
  std::vector<std::string> uris = std::move(s->dragURIs);
  s->dragURIs.clear();
  s->dragOf = nullptr;
  if (s->opts.onUrisDropped) s->opts.onUrisDropped(std::move(uris));
}

void onDragDataReceived(GtkWidget*, GdkDragContext* drag, gint, gint, GtkSelectionData* data, guint,
                        guint, gpointer user) {
  auto* s = static_cast<State*>(user);
  gchar** uris = gtk_selection_data_get_uris(data);
  // The data of a drag can also come in other formats. Those leave the list already held
  // untouched.
  if (!uris) return;
  // The data can arrive more than once during a drag, so the list is replaced rather than
  // extended.
  s->dragURIs.clear();
  for (gchar** u = uris; *u; ++u) s->dragURIs.emplace_back(*u);
  g_strfreev(uris);
  s->dragOf = drag;
  // The drop came before its list and has been waiting for it.
  if (s->dropPending == drag) handDrop(s);
}

gboolean onDragDrop(GtkWidget*, GdkDragContext* drag, gint, gint, guint, gpointer user) {
  auto* s = static_cast<State*>(user);
  // Only the list of this drag: an earlier drag may have left the window without a drop.
  if (s->dragOf == drag && !s->dragURIs.empty()) {
    handDrop(s);
  } else {
    s->dropPending = drag;  // the list is still on its way
  }
  return FALSE;  // the web view goes on with its own handling
}

void startLoading(State* s) {
  webkit_web_view_load_uri(s->native.view, s->opts.startURL.c_str());
}

void onCookieAdded(GObject* manager, GAsyncResult* result, gpointer data) {
  auto* s = static_cast<State*>(data);
  GError* error = nullptr;
  if (!webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(manager), result, &error)) {
    // A cookie that fails is logged and still counted below. Otherwise the count would never reach
    // 0 and the window would stay empty.
    g_warning("cookie not set: %s", error ? error->message : "?");
    g_clear_error(&error);
  }
  // With two cookies the first result leaves 1 and the second starts the load.
  if (--s->cookiesPending == 0) startLoading(s);
}

// Keeps page timers running at full rate while the window is in the background.
void keepTimersAwake(WebKitSettings* settings) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0, n = webkit_feature_list_get_length(features); i < n; ++i) {
    WebKitFeature* f = webkit_feature_list_get(features, i);
    // Features are matched by name, so one that the installed WebKit does not have is simply
    // passed over.
    std::string_view id = webkit_feature_get_identifier(f);
    if (id == "HiddenPageDOMTimerThrottling" || id == "HiddenPageDOMTimerThrottlingAutoIncreases" ||
        id == "PageVisibilityBasedProcessSuppression" || id == "DOMTimersThrottling")
      webkit_settings_set_feature_enabled(settings, f, FALSE);
  }
  webkit_feature_list_unref(features);
}

void setIcon(const std::string& resource) {
  if (resource.empty()) return;
  GError* error = nullptr;
  GdkPixbuf* icon = gdk_pixbuf_new_from_resource(resource.c_str(), &error);
  if (!icon) {
    // A missing icon is not fatal: the window opens without it.
    g_warning("icon %s: %s", resource.c_str(), error ? error->message : "?");
    g_clear_error(&error);
    return;
  }
  // The default icon also marks every dialog of the application.
  gtk_window_set_default_icon(icon);
  g_object_unref(icon);
}

void paintBackground(GtkWidget* window, const RGBA& c) {
  GtkCssProvider* css = gtk_css_provider_new();
  std::string rule = "window { background-color: rgba(" + std::to_string(c.r) + "," +
                     std::to_string(c.g) + "," + std::to_string(c.b) + "," +
                     std::to_string(c.a / 255.0) + "); }";
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The style context holds its own reference to the provider.
  g_object_unref(css);
}

}  // namespace

void Window::centre() {
  // The task captures the GtkWindow and not this Window, so it does not depend on the handle's
  // lifetime.
  GtkWindow* w = native_.window;
  gtk::post([w] {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
    GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(w));
    // A window not yet realized has no GdkWindow. The primary monitor is then used, and the first
    // one if none is marked primary.
    GdkMonitor* monitor = gdkWindow ? gdk_display_get_monitor_at_window(display, gdkWindow)
                                    : gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return;
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    int width = 0, height = 0;
    gtk_window_get_size(w, &width, &height);
    // Half of the spare room goes on each side: a work area 1920 wide from x = 0 and a window 800
    // wide give x = 560. Adding area.x and area.y keeps the window on its own monitor and clear of
    // panels.
    gtk_window_move(w, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
  });
}

void Window::requestClose() {
  GtkWindow* w = native_.window;
  // gtk_window_close raises the same delete-event as the close button, so onDelete asks
  // beforeClose.
  gtk::post([w] { gtk_window_close(w); });
}

namespace {

void onScriptDone(GObject* view, GAsyncResult* result, gpointer data) {
  // Takes back the callback that runScript put on the heap, so it is freed on every way out.
  std::unique_ptr<ScriptDone> done(static_cast<ScriptDone*>(data));
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  // No value means the script failed. The callback still runs once, with the error.
  if (!value) {
    std::string message = error && error->message ? error->message : "script failed";
    g_clear_error(&error);
    (*done)(core::fail(core::Error::make(message)));
    return;
  }
  std::string json = "null";
  // undefined has no JSON form, so the preset "null" stands for it.
  if (!jsc_value_is_undefined(value)) {
    if (char* text = jsc_value_to_json(value, 0)) {
      json = text;
      g_free(text);
    }
  }
  g_object_unref(value);
  (*done)(std::move(json));
}

}  // namespace

void Window::runScript(std::string script, ScriptDone done) {
  WebKitWebView* view = native_.view;
  // Script and callback move into the task, because the caller may be on another thread and gone
  // by the time it runs.
  gtk::post([view, script = std::move(script), done = std::move(done)]() mutable {
    // The length is passed explicitly, and the null world name selects the page's own script
    // world. A C callback carries just a pointer, hence the heap copy of done, which onScriptDone
    // owns from then on.
    webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, onScriptDone,
                                        new ScriptDone(std::move(done)));
  });
}

core::Status runWindow(WindowOptions opts) {
  gtk::adoptMainThread();
  // Set before GTK starts, because GTK takes the window's class from the program name at that
  // point.
  if (!opts.applicationId.empty()) g_set_prgname(opts.applicationId.c_str());
  if (!gtk_init_check(nullptr, nullptr))
    return core::fail(core::Error::make("cannot open display"));

  auto s = std::make_unique<State>();
  s->opts = std::move(opts);
  // The handle keeps a reference to native inside the heap-allocated State. Its window and view
  // are filled in below, before any hook can receive the handle.
  s->handle = std::make_unique<Window>(s->native);
  setIcon(s->opts.iconResource);

  // A null directory leaves the choice to WebKit's default.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory",
      s->opts.dataDirectory.empty() ? nullptr : s->opts.dataDirectory.c_str(),
      "base-cache-directory",
      s->opts.cacheDirectory.empty() ? nullptr : s->opts.cacheDirectory.c_str(), nullptr);
  s->context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // Pages come from the loopback service; there is nothing worth caching.
  webkit_web_context_set_cache_model(s->context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // Registered before anything loads, as the start page itself is on this scheme.
  if (!s->opts.internalScheme.empty())
    webkit_web_context_register_uri_scheme(s->context, s->opts.internalScheme.c_str(),
                                           answerSchemeRequest, s.get(), nullptr);

  WebKitSettings* settings = webkit_settings_new();
  keepTimersAwake(settings);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // The context can only be given while the view is being created.
  GtkWidget* view = GTK_WIDGET(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", s->context, "settings", settings, nullptr));
  g_object_unref(settings);
  GdkRGBA bg{s->opts.background.r / 255.0, s->opts.background.g / 255.0,
             s->opts.background.b / 255.0, s->opts.background.a / 255.0};
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &bg);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), s->opts.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), s->opts.width, s->opts.height);
  GdkGeometry hints{};
  hints.min_width = s->opts.minWidth;
  hints.min_height = s->opts.minHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  paintBackground(window, s->opts.background);
  gtk_container_add(GTK_CONTAINER(window), view);
  // From here on Window's methods have something to act on. This must come before onStartup and
  // the first load.
  s->native.window = GTK_WINDOW(window);
  s->native.view = WEBKIT_WEB_VIEW(view);

  g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), s.get());
  g_signal_connect(view, "create", G_CALLBACK(onCreate), s.get());
  g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), s.get());
  g_signal_connect(view, "load-failed", G_CALLBACK(onLoadFailed), s.get());
  // Without a drop hook nothing is collected, and drags are left wholly to the web view.
  if (s->opts.onUrisDropped) {
    g_signal_connect(view, "drag-data-received", G_CALLBACK(onDragDataReceived), s.get());
    g_signal_connect(view, "drag-drop", G_CALLBACK(onDragDrop), s.get());
  }
  g_signal_connect(window, "delete-event", G_CALLBACK(onDelete), s.get());
  g_signal_connect(window, "destroy", G_CALLBACK(onDestroy), nullptr);

  // Shown before onStartup, so a hook that calls centre() finds a realized window and its monitor.
  gtk_widget_show_all(window);
  if (s->opts.onStartup) s->opts.onStartup(*s->handle);

  // The start page is only asked for once every cookie is in place.
  WebKitCookieManager* cookies = webkit_web_context_get_cookie_manager(s->context);
  // The full count is set before the first cookie is added, so no single result can bring it to 0
  // early.
  s->cookiesPending = s->opts.cookies.size();
  for (const auto& c : s->opts.cookies) {
    // The age of -1 makes it a session cookie, and "/" makes it valid for every path of the host.
    SoupCookie* cookie = soup_cookie_new(c.name.c_str(), c.value.c_str(), c.host.c_str(), "/", -1);
    soup_cookie_set_http_only(cookie, TRUE);
    soup_cookie_set_same_site_policy(cookie, SOUP_SAME_SITE_POLICY_STRICT);
    webkit_cookie_manager_add_cookie(cookies, cookie, nullptr, onCookieAdded, s.get());
    soup_cookie_free(cookie);
  }
  // Without cookies no callback will come to start the load.
  if (s->cookiesPending == 0) startLoading(s.get());

  // Blocks until onDestroy ends the loop.
  gtk_main();
  // The window is gone; the state stays for callbacks still queued until the process ends.
  (void)s.release();
  return {};
}

}  // namespace velmora::platform
