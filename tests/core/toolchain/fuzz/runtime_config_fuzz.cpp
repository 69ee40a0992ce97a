// The toolchain configuration the cloud hands out and the pages pass on.
// Input: the configuration's JSON text.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/toolchain/runtime_config.hpp"
#include "support/fuzz/fuzz_target.hpp"

using namespace velmora::core;
using velmora::fuzzing::broken;
using velmora::fuzzing::expect;

namespace {

// Files starts as an explicit object so that a configuration without files is written as {} and
// not as null.
nlohmann::ordered_json documentOf(const VideoRuntimeConfig& c) {
  nlohmann::ordered_json files = nlohmann::ordered_json::object();
  for (const auto& [name, f] : c.Files)
    files[name] = {{"url", f.URL}, {"mirror", f.Mirror}, {"sha256", f.SHA256}};
  return {{"version", c.Version}, {"files", files}};
}

// With equal counts, finding each name of a in b with equal fields is enough, so no loop in the
// other direction is needed.
bool same(const VideoRuntimeConfig& a, const VideoRuntimeConfig& b) {
  if (a.Version != b.Version || a.Files.size() != b.Files.size()) return false;
  for (const auto& [name, f] : a.Files) {
    auto it = b.Files.find(name);
    if (it == b.Files.end() || it->second.URL != f.URL || it->second.Mirror != f.Mirror ||
        it->second.SHA256 != f.SHA256)
      return false;
  }
  return true;
}

}  // namespace

// The seeds cover mixed-case and repeated keys, a null entry, wrong types at each level, a number
// beyond the range of a double, empty text and a key holding a NUL character.
std::vector<std::string> velmora::fuzzing::seeds() {
  return {
      R"({"version":"7.0.2","files":{"ffmpeg":{"url":"https://cdn.example/ffmpeg.tar.xz",)"
      R"("mirror":"/uploads/ffmpeg.tar.xz","sha256":"0123abcd"},"ffprobe":{"url":"/x"}}})",
      R"({"Version":"1","FILES":{"a":null,"b":{"URL":"u","Url":"v","url":"w"}},"extra":[1]})",
      R"({"version":7})",
      R"({"files":{"a":"not an object"}})",
      R"({"files":[]})",
      R"({"version":"1","version":"2"})",
      R"({"version":1e400})",
      R"("just a string")",
      "",
      R"({"files":{"\u0000":{"sha256":"\ud83d\ude00"}}})",
  };
}

// Each input must end in one of two ways: a refusal marked as a Decode error, or a configuration
// that survives being written and read again.
void velmora::fuzzing::check(std::string_view text) {
  auto config = parseVideoRuntimeConfig(text);
  if (!config) {
    expect(config.error().has(ErrorCode::Decode),
           "a configuration that does not read is a Decode error", config.error().message());
    return;
  }
  // The parsed values are compared and not the texts, since the input may use other key spellings
  // or extra keys. dump() throws on invalid UTF-8, so a string of that kind let through by the
  // parser would surface here.
  const std::string again = documentOf(*config).dump();
  auto reread = parseVideoRuntimeConfig(again);
  if (!reread || !same(*config, *reread))
    broken("a configuration written with its own keys reads back the same", again);
}
