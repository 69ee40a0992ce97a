#pragma once
// The application window: one top-level window holding a web view. It never
// serves pages itself: requests on its internal scheme go to assetHandler,
// and a redirect answered there is followed by the window itself.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/errors/error.hpp"

namespace velmora::platform {

struct RGBA {
  uint8_t r = 255, g = 255, b = 255, a = 255;
};

struct AssetReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

enum class Navigation { Allow, OpenInBrowser, Block };

// A cookie put into the web view before its first load; HttpOnly and
// SameSite=Strict, kept only for the run.
struct SessionCookie {
  std::string host;  // "127.0.0.1"
  std::string name;
  std::string value;
};

// What a script run in the page gave: its value as JSON text ("null" for
// undefined), or an error: the exception it threw, or a value the page cannot
// hand over (a function, a promise, a page element).
using ScriptDone = std::function<void(core::Result<std::string>)>;

// The handle given to the hooks. centre, requestClose and runScript may be
// called from any thread.
class Window {
 public:
  struct Native;
  explicit Window(Native& native) : native_(native) {}
  void centre();
  // Like the user's close button: the before-close hook still decides.
  void requestClose();
  // Runs script in the main frame of the page shown now, as the page's own
  // code (same origin, same storage); done runs on the window's thread. A
  // promise is not awaited: keep its outcome in the page and ask again.
  void runScript(std::string script, ScriptDone done);
  Native& native() { return native_; }

 private:
  Native& native_;
};

struct WindowOptions {
  std::string applicationId;  // program name, matching the desktop entry
  std::string title;
  int width = 800, height = 600;
  int minWidth = 0, minHeight = 0;
  RGBA background;
  std::string iconResource;    // a PNG in the embedded resources, "" for none
  std::string internalScheme;  // the window's own scheme, e.g. "velmora"
  std::string startURL;        // on internalScheme
  std::string dataDirectory;   // web storage that outlives the run
  std::string cacheDirectory;
  std::vector<SessionCookie> cookies;

  // Answers a request on the internal scheme; requestURI is its path and query.
  std::function<AssetReply(const std::string& requestURI)> assetHandler;
  // Navigations of the web view (internal-scheme ones excepted) and requests
  // for new windows.
  std::function<Navigation(const std::string& url)> navigationPolicy;
  std::function<Navigation(const std::string& url)> newWindowPolicy;
  // As soon as the window exists.
  std::function<void(Window&)> onStartup;
  // Each time a page has finished loading in the main frame.
  std::function<void(Window&, const std::string& url)> onPageReady;
  std::function<void(const std::string& url, const std::string& error)> onPageFailed;
  // True keeps the window open.
  std::function<bool()> beforeClose;
  // Files dropped on the window, as the URIs of the drag (text/uri-list entries).
  // Runs on the window's thread.
  std::function<void(std::vector<std::string> uris)> onUrisDropped;
};

// Opens the window and runs until it has closed. An error when the
// windowing system cannot be used.
core::Status runWindow(WindowOptions opts);

}  // namespace velmora::platform
