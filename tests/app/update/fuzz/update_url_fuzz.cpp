// Which addresses an update may come from, and where its statement lives.
// Input: an address.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/update/update_url.hpp"
#include "support/fuzz/fuzz_target.hpp"

using namespace velmora::app::update;
using velmora::fuzzing::broken;
using velmora::fuzzing::expect;

namespace {

// scheme://authority of an address that starts with a scheme: up to the
// first "/", "?" or "#" after "://"; empty for anything else.
std::string_view originOf(std::string_view url) {
  size_t scheme = url.find("://");
  if (scheme == 0 || scheme == std::string_view::npos) return {};
  for (size_t i = 0; i < scheme; ++i) {
    const char c = url[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && (i == 0 || !((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')))
      return {};
  }
  size_t end = url.find_first_of("/?#", scheme + 3);
  return url.substr(0, end);
}

bool loopbackOrigin(std::string_view origin) {
  constexpr std::string_view prefix = "http://127.0.0.1:";
  if (!origin.starts_with(prefix)) return false;
  std::string_view port = origin.substr(prefix.size());
  if (port.empty() || port.size() > 5) return false;
  for (char c : port)
    if (c < '0' || c > '9') return false;
  return true;
}

void checkRule(std::string_view url, AddressRule rule) {
  const bool allowed = updateAddressAllowed(url, rule);
  const auto status = checkUpdateAddress(url, rule);
  expect(allowed == bool(status), "the check and its status agree", url);
  if (!status)
    expect(status.error().message() == kNotHttpsText, "a refusal says an https address is needed",
           status.error().message());
  if (!allowed) return;
  const bool https = url.starts_with("https://");
  expect(https || (rule == AddressRule::HttpsOrLoopbackHttp && loopbackOrigin(originOf(url)) &&
                   url.size() > originOf(url).size() && url[originOf(url).size()] == '/'),
         "only https, or plain http to this machine's loopback for the test host, is fetched", url);
  const std::string sig = statementAddress(url);
  expect(updateAddressAllowed(sig, rule), "an allowed address has an allowed statement address",
         sig);
}

}  // namespace

std::vector<std::string> velmora::fuzzing::seeds() {
  return {
      "https://example.com/velmora/2.3.0/velmora",
      "https://example.com/download?file=velmora&v=2#part",
      "http://127.0.0.1:8080/release/velmora",
      "http://127.0.0.1:65536/x",
      "http://127.0.0.1:80@evil.example/x",
      "http://127.0.0.1.evil.example:80/x",
      "HTTPS://example.com/x",
      "https://",
      "https://example.com?x=1",
      "https://example.com",
      "ftp://example.com/x",
      "http://localhost:8080/x",
  };
}

void velmora::fuzzing::check(std::string_view url) {
  checkRule(url, AddressRule::HttpsOnly);
  checkRule(url, AddressRule::HttpsOrLoopbackHttp);
  if (updateAddressAllowed(url, AddressRule::HttpsOnly))
    expect(updateAddressAllowed(url, AddressRule::HttpsOrLoopbackHttp),
           "the test host's rule allows all the desktop host's rule allows", url);

  const std::string sig = statementAddress(url);
  expect(sig.find('#') == std::string::npos, "a statement address has no fragment", sig);
  const std::string_view bare = url.substr(0, url.find('#'));
  const size_t query = bare.find('?'), sigQuery = sig.find('?');
  expect((query == std::string_view::npos) == (sigQuery == std::string::npos) &&
             (query == std::string_view::npos || sig.substr(sigQuery) == bare.substr(query)),
         "the statement address keeps the release's query", sig);
  expect(sig.substr(0, sigQuery).ends_with(".sig"), "a statement's path ends in .sig", sig);
  if (!originOf(url).empty() && originOf(sig) != originOf(url))
    broken("the statement lives on the release's own host", std::string(url) + " -> " + sig);
}
