/*
 * Supplies the access token, from the environment or OpenSSL's random generator, and compares
 * secrets.
 */
#include "localserver/token.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>

#include <cstdlib>

namespace velmora::localserver {

core::Result<std::string> genToken() {
  unsigned char bytes[32];
  // Any result but 1 means the buffer cannot be relied on as random, so no token is built.
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    char buf[256];
    ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
    return core::fail(core::Error::make(buf));
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (unsigned char b : bytes) {
    // High half first: byte 0x3A becomes "3a".
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0x0F]);
  }
  return out;
}

core::Result<std::string> ResolveToken() {
  const char* env = std::getenv("VELMORA_LOCAL_TOKEN");
  if (env && *env) return std::string(env);
  return genToken();
}

bool secretsEqual(std::string_view a, std::string_view b) {
  // CRYPTO_memcmp reads the same count from both, so lengths must match first.
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace velmora::localserver
