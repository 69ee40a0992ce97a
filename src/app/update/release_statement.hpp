#pragma once
// The signed statement that travels beside a release (<address>.sig): six
// lines binding the target, version, size and SHA-256 of the executable to
// an Ed25519 signature. Parsing and verifying are pure.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/errors/error.hpp"

namespace velmora::app::update {

inline constexpr const char* kReleaseTarget = "linux-x86_64";
// A statement is never longer than this (the fetch stops there).
inline constexpr size_t kStatementMaxBytes = 1024;
// The largest release accepted: the whole release is held in memory, and the
// program is a small fraction of this.
inline constexpr uint64_t kReleaseMaxBytes = uint64_t(1) << 30;

inline constexpr const char* kBadStatementText = "更新签名格式无效";
inline constexpr const char* kWrongSignerText = "更新签名无效";

using PublicKey = std::array<unsigned char, 32>;

struct ReleaseStatement {
  std::string target;
  std::string version;
  uint64_t size = 0;
  std::array<unsigned char, 32> sha256{};
  std::array<unsigned char, 64> signature{};
  // The bytes the signature covers: the first five lines, line feeds included.
  std::string signedPart;
};

// Strict reading: exactly six lines, each ended by a line feed, in order
// "velmora-release 1", "target …", "version <dotted decimal>",
// "size <decimal>", "sha256 <64 lower-case hex>", "signature <base64 of 64
// bytes>". Anything else fails with kBadStatementText.
core::Result<ReleaseStatement> parseReleaseStatement(std::string_view text);

// Pure Ed25519 over signedPart; a wrong signer fails with kWrongSignerText.
core::Status verifyReleaseStatement(const ReleaseStatement& st, const PublicKey& key);

// Parse, verify, then the target, a size up to kReleaseMaxBytes and a version
// above current. Every refusal carries the text the user sees.
core::Result<ReleaseStatement> acceptReleaseStatement(std::string_view text, const PublicKey& key,
                                                      std::string_view target,
                                                      std::string_view currentFullVersion);

// Strict base64 (standard alphabet, padded, no white space).
bool decodeBase64(std::string_view text, std::string& out);
std::string encodeBase64(std::string_view bytes);

// A public key given as the base64 of its 32 raw bytes; nothing when empty or malformed.
bool publicKeyFromBase64(std::string_view text, PublicKey& key);

}  // namespace velmora::app::update
