#pragma once
// JSON texts written by the local service.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace velmora::localserver {

using Payload = nlohmann::ordered_json;

// A JSON string literal safe to place inside an HTML script: quotes,
// backslashes and control characters escaped, < > & written as \u003c \u003e
// \u0026 and U+2028/U+2029 as \u2028/\u2029; invalid UTF-8 becomes U+FFFD.
std::string jsonQuote(std::string_view s);

// Encodes any payload on one line, with the same escaping of strings.
// Throws nothing; an unencodable value gives an error text in *failure.
std::string encodeJSON(const Payload& value, std::string* failure = nullptr);

// {"ok":true,"data":P}
std::string localOKBody(const Payload& payload, std::string* failure = nullptr);
// {"ok":false,"error":E}
std::string localErrBody(std::string_view error);
// {"error":M,"ok":false}
std::string errorReplyBody(std::string_view message);

}  // namespace velmora::localserver
