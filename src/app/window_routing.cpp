#include "app/window_routing.hpp"

#include "app/shell_routes.hpp"

namespace velmora::app {

Redirect redirectHandler(int port, std::string_view requestURI) {
  return Redirect{302, "http://127.0.0.1:" + std::to_string(port) + std::string(requestURI)};
}

namespace {

// url is origin itself, or a path, query or fragment below it.
bool onOrigin(std::string_view url, std::string_view origin) {
  if (!url.starts_with(origin)) return false;
  std::string_view rest = url.substr(origin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

}  // namespace

NavigationVerdict navigationVerdict(std::string_view url, std::string_view serviceOrigin) {
  if (onOrigin(url, serviceOrigin)) return NavigationVerdict::Allow;
  // Empty frames and objects the pages made themselves stay in the window.
  if (url == "about:blank" || url == "about:srcdoc") return NavigationVerdict::Allow;
  if (url.starts_with("blob:") && onOrigin(url.substr(5), serviceOrigin))
    return NavigationVerdict::Allow;
  if (isBrowserURL(url)) return NavigationVerdict::OpenInBrowser;
  return NavigationVerdict::Block;
}

}  // namespace velmora::app
