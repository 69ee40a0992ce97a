/*
 * Writes payloads as JSON text by walking the value tree itself, so that every string and object
 * key passes through one escaping routine. Numbers, booleans and null are left to the library's
 * dump. Values that cannot be written are thrown inside the walk and turned into an error text by
 * encodeJSON, which the success envelope then passes on.
 */
#include "localserver/json_text.hpp"

#include <fmt/format.h>

#include <cmath>

namespace velmora::localserver {

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not valid.
size_t utf8SequenceLength(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  // Checks the bound before reading, so a sequence cut off by the end of the text counts as
  // invalid. The second-byte tests below read s[i + 1] only after this has held for it.
  auto cont = [&](size_t k) { return k < s.size() && (b(k) & 0xC0) == 0x80; };
  if (c < 0x80) return 1;
  // Lead bytes start at 0xC2 because 0xC0 and 0xC1 could only begin overlong forms of ASCII.
  if (c >= 0xC2 && c <= 0xDF) return cont(i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(i + 1) || !cont(i + 2)) return 0;
    if (c == 0xE0 && b(i + 1) < 0xA0) return 0;  // overlong
    if (c == 0xED && b(i + 1) > 0x9F) return 0;  // surrogates
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
    // Below F0 90 the form is overlong; above F4 8F the value would pass U+10FFFF, the last code
    // point.
    if (c == 0xF0 && b(i + 1) < 0x90) return 0;
    if (c == 0xF4 && b(i + 1) > 0x8F) return 0;
    return 4;
  }
  return 0;
}

void appendQuoted(std::string& out, std::string_view s) {
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '<':
          out += "\\u003c";
          break;
        case '>':
          out += "\\u003e";
          break;
        case '&':
          out += "\\u0026";
          break;
        default:
          if (c < 0x20)
            out += fmt::format("\\u{:04x}", c);
          else
            out.push_back(static_cast<char>(c));
      }
      ++i;
      continue;
    }
    size_t n = utf8SequenceLength(s, i);
    if (n == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    // U+2028 and U+2029 are E2 80 A8 and E2 80 A9. Testing n == 3 first guarantees that both
    // following bytes exist.
    if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) == 0xA8 ||
         static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  out.push_back('"');
}

void appendValue(std::string& out, const Payload& v) {
  switch (v.type()) {
    case Payload::value_t::object: {
      out.push_back('{');
      bool first = true;
      // An ordered_json object yields its keys in insertion order, so the text keeps the order in
      // which the handler set them.
      for (const auto& [k, item] : v.items()) {
        if (!first) out.push_back(',');
        first = false;
        appendQuoted(out, k);
        out.push_back(':');
        appendValue(out, item);
      }
      out.push_back('}');
      break;
    }
    case Payload::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : v) {
        if (!first) out.push_back(',');
        first = false;
        appendValue(out, item);
      }
      out.push_back(']');
      break;
    }
    case Payload::value_t::string:
      appendQuoted(out, v.get_ref<const std::string&>());
      break;
    case Payload::value_t::number_float: {
      double d = v.get<double>();
      // The library's dump would write NaN and infinity as null; throwing makes them an encoding
      // failure instead.
      if (!std::isfinite(d)) throw std::domain_error(fmt::format("json: unsupported value: {}", d));
      out += v.dump();
      break;
    }
    case Payload::value_t::binary:
      throw std::domain_error("json: unsupported type: binary");
    default:
      out += v.dump();
  }
}

}  // namespace

std::string jsonQuote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  appendQuoted(out, s);
  return out;
}

std::string encodeJSON(const Payload& value, std::string* failure) {
  std::string out;
  try {
    appendValue(out, value);
  } catch (const std::exception& e) {
    // *failure is written only on this path. A caller that tests it for emptiness must pass in an
    // empty string, as localOKBody does.
    if (failure) *failure = e.what();
    return {};
  }
  return out;
}

std::string localOKBody(const Payload& payload, std::string* failure) {
  std::string err;
  std::string data = encodeJSON(payload, &err);
  if (!err.empty()) {
    if (failure) *failure = err;
    return {};
  }
  return "{\"ok\":true,\"data\":" + data + "}";
}

std::string localErrBody(std::string_view error) {
  // This cannot fail over the message's content, since quoting replaces invalid bytes rather than
  // refusing them.
  return "{\"ok\":false,\"error\":" + jsonQuote(error) + "}";
}

std::string errorReplyBody(std::string_view message) {
  return "{\"error\":" + jsonQuote(message) + ",\"ok\":false}";
}

}  // namespace velmora::localserver
