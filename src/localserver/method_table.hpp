#pragma once
// Local methods: POST /local/<Method> with a JSON body. One table maps each
// name to its handler; one place turns outcomes into the two envelopes.
#include <functional>
#include <map>
#include <string>

#include "core/client.hpp"
#include "core/errors/error.hpp"
#include "core/util/json_fields.hpp"
#include "localserver/json_text.hpp"

namespace velmora::localserver {

// Raw request body in; a JSON payload (null for none) or an error out.
using Handler = std::function<core::Result<Payload>(const std::string& body)>;
using MethodTable = std::map<std::string, Handler, std::less<>>;
using BodyFields = core::JsonFields;

// A handler that first decodes the body into its fields; a body that does
// not decode is the method's error.
template <class Fn>
Handler withBodyFields(Fn fn) {
  return [fn](const std::string& body) -> core::Result<Payload> {
    auto fields = BodyFields::parse(body);
    if (!fields) return core::fail(fields.error());
    return fn(*fields);
  };
}

// The core methods, then extra (which replaces a core method of the same name).
MethodTable localRoutes(core::Client& client, const MethodTable& extra);

}  // namespace velmora::localserver
