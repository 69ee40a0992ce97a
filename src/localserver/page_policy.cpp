/*
 * Builds a page's Content-Security-Policy, allowing inline scripts only by their SHA-256 hash. The
 * hash covers the exact bytes, so the text passed in must match what stands between the script
 * tags, whitespace included.
 */
#include "localserver/page_policy.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

namespace velmora::localserver {

std::string scriptHashSource(std::string_view scriptText) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(scriptText.data()), scriptText.size(), digest);
  // Base64 turns 32 bytes into 4 * 11 = 44 characters; the extra byte holds the terminating NUL,
  // which n does not count.
  unsigned char encoded[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
  int n = EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(encoded), static_cast<size_t>(n)) + "'";
}

std::string pagePolicy(std::initializer_list<std::string_view> inlineScripts) {
  std::string scripts = "'self'";
  // With no inline scripts the list stays 'self', and browsers then run none.
  for (std::string_view s : inlineScripts) scripts += " " + scriptHashSource(s);
  return "default-src 'self'; script-src " + scripts +
         "; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob: https:; "
         "media-src 'self' blob: https:; font-src 'self' data:; connect-src 'self'; "
         "object-src 'none'; base-uri 'self'; form-action 'self'; frame-ancestors 'none'";
}

}  // namespace velmora::localserver
