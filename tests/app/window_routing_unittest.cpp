// Where the window's web view may go.
#include "app/window_routing.hpp"

#include <gtest/gtest.h>

namespace velmora::app {
namespace {

// The port and the request URI are joined as plain text, so escapes, the empty value in "x=" and
// the bare "y" must come through byte for byte. An empty URI gives the origin alone, with no slash
// added.
TEST(RedirectHandler, SendsTheRequestURIOnUnchangedToTheService) {
  struct Case {
    int port;
    const char* uri;
    const char* location;
  };
  const Case cases[] = {
      {48923, "/", "http://127.0.0.1:48923/"},
      {48924, "/home?x=1", "http://127.0.0.1:48924/home?x=1"},
      {48923, "/a%20b/c?q=%E4%B8%AD&x=&y", "http://127.0.0.1:48923/a%20b/c?q=%E4%B8%AD&x=&y"},
      {40000, "", "http://127.0.0.1:40000"},
  };
  for (const auto& c : cases) {
    auto r = redirectHandler(c.port, c.uri);
    EXPECT_EQ(r.status, 302) << c.uri;
    EXPECT_EQ(r.location, c.location) << c.uri;
  }
}

TEST(NavigationVerdict, PagesStayOnTheServiceAndTheWebGoesToTheBrowser) {
  const std::string origin = "http://127.0.0.1:48923";
  struct Case {
    const char* url;
    NavigationVerdict want;
  };
  using V = NavigationVerdict;
  const Case cases[] = {
      {"http://127.0.0.1:48923", V::Allow},
      {"http://127.0.0.1:48923/", V::Allow},
      {"http://127.0.0.1:48923/account?tab=1#top", V::Allow},
      {"http://127.0.0.1:48923?x", V::Allow},
      {"about:blank", V::Allow},
      {"blob:http://127.0.0.1:48923/6b1c3a0e-0000-4000-8000-000000000000", V::Allow},
      {"http://127.0.0.1:489230/", V::OpenInBrowser},
      {"http://127.0.0.1:48924/", V::OpenInBrowser},
      {"http://127.0.0.1:48923.example.com/", V::OpenInBrowser},
      {"http://localhost:48923/", V::OpenInBrowser},
      {"https://127.0.0.1:48923/", V::OpenInBrowser},
      {"https://www.douyin.com/video/1", V::OpenInBrowser},
      {"HTTPS://example.com/", V::Block},
      {"blob:https://example.com/1", V::Block},
      {"file:///etc/passwd", V::Block},
      {"mailto:a@example.com", V::Block},
      {"javascript:alert(1)", V::Block},
      {"data:text/html,hi", V::Block},
      {"velmora://app/", V::Block},
  };
  for (const auto& c : cases) EXPECT_EQ(navigationVerdict(c.url, origin), c.want) << c.url;
}

}  // namespace
}  // namespace velmora::app
