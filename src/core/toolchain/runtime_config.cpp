/*
 * Reads the configuration's JSON text into a VideoRuntimeConfig, giving up with the first error so
 * that no half-filled result is returned.
 */
#include "core/toolchain/runtime_config.hpp"

#include <optional>

#include "core/util/json_fields.hpp"

namespace velmora::core {

Result<VideoRuntimeConfig> parseVideoRuntimeConfig(std::string_view text) {
  auto doc = JsonFields::parseObject(text);
  if (!doc) return fail(doc.error());
  VideoRuntimeConfig config;
  std::map<std::string, JsonFields> files;
  // Both reads have run before the loop tests either; if both fail, the version's error is the one
  // returned.
  for (auto st : {doc->text("version", config.Version), doc->objectMap("files", files)}) {
    if (!st) return fail(st.error());
  }
  for (const auto& [name, entry] : files) {
    VideoRuntimeFile file;
    for (auto st : {entry.text("url", file.URL), entry.text("mirror", file.Mirror),
                    entry.text("sha256", file.SHA256)}) {
      if (!st) return fail(st.error());
    }
    config.Files.emplace(name, std::move(file));
  }
  return config;
}

}  // namespace velmora::core
