#pragma once
// Where the window's web view may go. The window never serves pages of its
// own: its internal start address is sent on to the loopback service, pages
// stay on the service's origin, and everything else goes to the browser.
#include <string>
#include <string_view>

namespace velmora::app {

// The window's internal start address; its path and query are kept when it
// is sent on to the service.
inline constexpr const char* kInternalStartURL = "velmora://app/";

struct Redirect {
  int status = 302;
  std::string location;
};

// The answer to any request on the window's internal address: 302 to
// "http://127.0.0.1:" + port + requestURI, the URI exactly as received.
Redirect redirectHandler(int port, std::string_view requestURI);

enum class NavigationVerdict {
  Allow,          // stays in the window
  OpenInBrowser,  // goes to the system browser instead
  Block,          // goes nowhere
};

// What happens to a navigation of the web view to url, given the service's
// origin ("http://127.0.0.1:<port>").
NavigationVerdict navigationVerdict(std::string_view url, std::string_view serviceOrigin);

}  // namespace velmora::app
