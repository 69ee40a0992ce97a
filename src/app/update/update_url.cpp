/*
 * Decides which addresses an update may be fetched from and derives the address of a release's
 * statement. Both work on the text alone, with no full URL parsing.
 */
#include "app/update/update_url.hpp"

namespace velmora::app::update {

namespace {

bool loopbackHttp(std::string_view url) {
  constexpr std::string_view prefix = "http://127.0.0.1:";
  if (!url.starts_with(prefix)) return false;
  std::string_view rest = url.substr(prefix.size());
  size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  if (digits == 0 || digits > 5) return false;
  return digits < rest.size() && rest[digits] == '/';
}

}  // namespace

bool updateAddressAllowed(std::string_view url, AddressRule rule) {
  // The size test demands something after the 8-character prefix.
  if (url.starts_with("https://") && url.size() > 8) return true;
  return rule == AddressRule::HttpsOrLoopbackHttp && loopbackHttp(url);
}

core::Status checkUpdateAddress(std::string_view url, AddressRule rule) {
  if (!updateAddressAllowed(url, rule)) return core::fail(core::Error::make(kNotHttpsText));
  return {};
}

std::string statementAddress(std::string_view url) {
  url = url.substr(0, url.find('#'));
  size_t query = url.find('?');
  std::string_view path = url.substr(0, query);
  std::string_view rest = query == std::string_view::npos ? "" : url.substr(query);
  // An address that ends at its host has the path "/": ".sig" right after the
  // host would name another host.
  size_t scheme = path.find("://");
  const bool noPath =
      scheme != std::string_view::npos && path.find('/', scheme + 3) == std::string_view::npos;
  return std::string(path) + (noPath ? "/.sig" : ".sig") + std::string(rest);
}

}  // namespace velmora::app::update
