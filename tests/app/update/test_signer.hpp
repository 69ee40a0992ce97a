#pragma once
// A fresh Ed25519 key pair for a test, and statements signed with it.
#include <openssl/evp.h>

#include <memory>
#include <string>
#include <string_view>

#include "app/update/release_statement.hpp"

namespace velmora::testing {

class TestSigner {
 public:
  TestSigner();
  const app::update::PublicKey& publicKey() const { return publicKey_; }
  // The 64-byte signature of data.
  std::string sign(std::string_view data) const;
  // The five signed lines and the signature line.
  std::string statement(std::string_view signedPart) const;
  std::string statementFor(std::string_view target, std::string_view version, uint64_t size,
                           std::string_view sha256Hex) const;

 private:
  std::shared_ptr<EVP_PKEY> key_;
  app::update::PublicKey publicKey_{};
};

std::string signedLines(std::string_view target, std::string_view version, uint64_t size,
                        std::string_view sha256Hex);
std::string sha256Hex(std::string_view data);

}  // namespace velmora::testing
