#include "test_signer.hpp"

#include <fmt/format.h>

#include <stdexcept>

namespace velmora::testing {

TestSigner::TestSigner() {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  EVP_PKEY* raw = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_keygen(ctx, &raw) != 1)
    throw std::runtime_error("ed25519 keygen failed");
  EVP_PKEY_CTX_free(ctx);
  key_.reset(raw, &EVP_PKEY_free);
  size_t len = publicKey_.size();
  if (EVP_PKEY_get_raw_public_key(raw, publicKey_.data(), &len) != 1 || len != 32)
    throw std::runtime_error("ed25519 public key");
}

std::string TestSigner::sign(std::string_view data) const {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  std::string sig(64, '\0');
  size_t len = sig.size();
  if (EVP_DigestSignInit(md.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
      EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                     reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1)
    throw std::runtime_error("ed25519 sign failed");
  return sig;
}

std::string TestSigner::statement(std::string_view signedPart) const {
  return std::string(signedPart) + "signature " + app::update::encodeBase64(sign(signedPart)) +
         "\n";
}

std::string TestSigner::statementFor(std::string_view target, std::string_view version,
                                     uint64_t size, std::string_view sha) const {
  return statement(signedLines(target, version, size, sha));
}

std::string signedLines(std::string_view target, std::string_view version, uint64_t size,
                        std::string_view sha) {
  return fmt::format("velmora-release 1\ntarget {}\nversion {}\nsize {}\nsha256 {}\n", target,
                     version, size, sha);
}

std::string sha256Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr);
  std::string out;
  for (unsigned i = 0; i < len; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

}  // namespace velmora::testing
