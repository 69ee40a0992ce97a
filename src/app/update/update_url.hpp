#pragma once
// Which addresses an update may come from, and where its statement lives.
#include <string>
#include <string_view>

#include "core/errors/error.hpp"

namespace velmora::app::update {

inline constexpr const char* kNotHttpsText = "下载地址必须是 https 地址";

enum class AddressRule {
  HttpsOnly,            // the desktop host
  HttpsOrLoopbackHttp,  // the test host: also http://127.0.0.1:<port>/…
};

// True when url may be fetched under rule (redirect targets included).
bool updateAddressAllowed(std::string_view url, AddressRule rule);
// The same as a status carrying the user's text.
core::Status checkUpdateAddress(std::string_view url, AddressRule rule);

// The statement's address: ".sig" appended to the path (an empty one counts as
// "/"), before any query; a fragment is dropped.
std::string statementAddress(std::string_view url);

}  // namespace velmora::app::update
