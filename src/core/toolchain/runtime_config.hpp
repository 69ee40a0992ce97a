#pragma once
// The toolchain configuration the cloud hands out and the pages pass on as
// JSON text: the version and, per toolchain file, where to fetch its archive
// and the archive's SHA-256.
#include <map>
#include <string>
#include <string_view>

#include "core/errors/error.hpp"

namespace velmora::core {

struct VideoRuntimeFile {
  std::string URL;     // "url": absolute, or a path on the cloud API base
  std::string Mirror;  // "mirror": the second source, same forms
  std::string SHA256;  // "sha256": hex digest of the archive as downloaded
};

struct VideoRuntimeConfig {
  std::string Version;                            // "version"
  std::map<std::string, VideoRuntimeFile> Files;  // "files", by exact file name
};

// Members match as local method bodies do (exact, then ignoring case);
// other keys are ignored. Malformed JSON or a wrong type is the error.
Result<VideoRuntimeConfig> parseVideoRuntimeConfig(std::string_view text);

}  // namespace velmora::core
