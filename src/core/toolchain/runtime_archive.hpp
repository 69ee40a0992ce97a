#pragma once
// Checking and unpacking a downloaded archive, streamed through fixed
// buffers: neither ever holds a whole file in memory.
#include <filesystem>
#include <string_view>

#include "core/errors/error.hpp"

namespace velmora::core {

// The file's SHA-256 equals hexDigest (trimmed, any letter case); otherwise
// "哈希不符". Open and read failures are returned as they are.
Status verifyRuntimeFile(const std::filesystem::path& path, std::string_view hexDigest);

// Unpacks gzip data (every member of a concatenation) into target, created
// or emptied with mode 0755. Truncated data, a bad checksum or length, and a
// failed close of target are errors.
Status gunzipFile(const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace velmora::core
