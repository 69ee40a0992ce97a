// The self-update's signed statement and the version order it is judged by.
// Input: a statement text. The fuzzer holds one key pair it signs with and
// knows a second public key whose private half nobody kept.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "../test_signer.hpp"
#include "app/update/release_statement.hpp"
#include "core/version/compare.hpp"
#include "support/fuzz/fuzz_target.hpp"

using namespace velmora::app::update;
using velmora::core::compareVersion;
using velmora::fuzzing::broken;
using velmora::fuzzing::expect;

namespace {

constexpr std::string_view kCurrent = "2.2.5.0";

struct Keys {
  velmora::testing::TestSigner signer;
  // The signer behind this key is a temporary that is gone after this line, so nothing here can
  // make a signature that the key would verify.
  PublicKey stranger = velmora::testing::TestSigner().publicKey();
};

const Keys& keys() {
  // Made on first use and then kept, so all inputs of one run are judged with the same two keys.
  static const Keys k;
  return k;
}

std::string hexOf(const unsigned char* bytes, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    // High half first: the byte 0xAF gives "a" from 0xAF >> 4 = 10 and "f" from 0xAF & 15 = 15.
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

// Written apart from the reader's own encoder, so the two check each other.
std::string base64Of(const unsigned char* bytes, size_t n) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < n; i += 3) {
    const size_t left = n - i;
    // Up to three bytes are packed into 24 bits and cut into four groups of six, and "=" fills the
    // groups that have no byte. A last single byte 0x01 gives v = 0x010000, whose first two groups
    // are 0 and 16, so it becomes "AQ==".
    uint32_t v = uint32_t(bytes[i]) << 16;
    if (left > 1) v |= uint32_t(bytes[i + 1]) << 8;
    if (left > 2) v |= bytes[i + 2];
    out += a[v >> 18];
    out += a[(v >> 12) & 63];
    out += left > 1 ? a[(v >> 6) & 63] : '=';
    out += left > 2 ? a[v & 63] : '=';
  }
  return out;
}

// Rebuilds the signed text from the parsed fields, with the last newline included. The size has no
// leading zeros and the hash is in lower case, so a statement written in another way won't match.
std::string fiveLines(const ReleaseStatement& st) {
  return "velmora-release 1\ntarget " + st.target + "\nversion " + st.version + "\nsize " +
         std::to_string(st.size) + "\nsha256 " + hexOf(st.sha256.data(), st.sha256.size()) + "\n";
}

std::string canonical(const ReleaseStatement& st) {
  return fiveLines(st) + "signature " + base64Of(st.signature.data(), st.signature.size()) + "\n";
}

// Takes any three texts, not just well-formed versions, because the order must hold for whatever a
// statement or an input contains.
void checkVersionOrder(std::string_view a, std::string_view b, std::string_view c) {
  const std::string shown = std::string(a) + " | " + std::string(b) + " | " + std::string(c);
  const int ab = compareVersion(a, b), ba = compareVersion(b, a);
  expect(ab >= -1 && ab <= 1, "a version comparison is -1, 0 or 1", shown);
  // If a is newer than b, then b must be older than a by the same measure: 1 one way means -1 the
  // other.
  expect(ab == -ba, "the version order is antisymmetric", shown);
  expect(compareVersion(a, a) == 0, "a version equals itself", shown);
  const int bc = compareVersion(b, c), ac = compareVersion(a, c);
  // Transitivity says nothing when the first two comparisons point in different directions, so
  // those inputs are passed over by these three checks.
  if (ab >= 0 && bc >= 0) expect(ac >= 0, "the version order is transitive", shown);
  if (ab > 0 && bc > 0) expect(ac > 0, "the version order is strictly transitive", shown);
  if (ab == 0 && bc == 0) expect(ac == 0, "equal versions are all equal", shown);
}

void checkStatement(std::string_view text) {
  const Keys& k = keys();
  // The version to beat is set as low as "0", so that for an ordinary release the key is the
  // reason left to refuse it.
  expect(!acceptReleaseStatement(text, k.stranger, kReleaseTarget, "0"),
         "nothing is accepted under a key the fuzzer cannot sign for", text);
  auto st = parseReleaseStatement(text);
  // A refusal is a normal outcome for most inputs. It must carry the fixed message, and the
  // remaining checks need the parsed fields.
  if (!st) {
    expect(st.error().message() == kBadStatementText, "a refused statement says it is malformed",
           st.error().message());
    return;
  }
  // Reading and writing back must give the same bytes, so each set of fields has one accepted
  // spelling. "size 007" or CRLF line ends, if they were read, would come back different and be
  // reported here.
  if (canonical(*st) != text) broken("a statement read equals the text of its fields", text);
  expect(st->signedPart == fiveLines(*st), "the signature covers the first five lines", text);
  expect(!verifyReleaseStatement(*st, k.stranger), "a stranger's key verifies nothing", text);

  // The same fields signed with the fuzzer's key: accepted exactly when the
  // target is ours and the version is newer, and never under the stranger's key.
  const std::string signedText = k.signer.statement(st->signedPart);
  auto resigned = parseReleaseStatement(signedText);
  expect(resigned && resigned->signedPart == st->signedPart, "a re-signed statement reads back",
         signedText);
  expect(bool(verifyReleaseStatement(*resigned, k.signer.publicKey())),
         "the signer's own signature verifies", signedText);
  // Comparing with exactly 1 relies on the range that checkVersionOrder holds compareVersion to.
  const bool wanted = st->target == kReleaseTarget && compareVersion(st->version, kCurrent) == 1;
  const bool accepted =
      bool(acceptReleaseStatement(signedText, k.signer.publicKey(), kReleaseTarget, kCurrent));
  expect(accepted == wanted, "a signed statement is accepted for our target and a newer version",
         signedText);
  expect(!acceptReleaseStatement(signedText, k.stranger, kReleaseTarget, "0"),
         "a signed statement is not accepted under another key", signedText);
  // Any change to the signed lines breaks the signature.
  std::string altered = signedText;
  const size_t at = (st->size + st->version.size()) % st->signedPart.size();
  // Flipping one bit makes sure the byte really differs, which writing a fixed character would
  // not.
  altered[at] = static_cast<char>(altered[at] ^ 0x01);
  expect(!acceptReleaseStatement(altered, k.signer.publicKey(), kReleaseTarget, "0"),
         "a statement changed after signing is refused", altered);

  // The target serves as a third version text on purpose: it is usually no version at all, and the
  // order must hold for it too.
  checkVersionOrder(st->version, kCurrent, st->target);
}

}  // namespace

std::vector<std::string> velmora::fuzzing::seeds() {
  velmora::testing::TestSigner s;
  const std::string sha(64, 'a');
  const std::string good = s.statementFor("linux-x86_64", "2.3.0.0", 123456, sha);
  std::string crlf = good;
  // After the replacement the newline sits at at + 1, so the search goes on from at + 2. From at +
  // 1 it would find the same newline again and never end.
  for (size_t at = crlf.find('\n'); at != std::string::npos; at = crlf.find('\n', at + 2))
    crlf.replace(at, 1, "\r\n");
  // Besides good statements these hold edge cases: a size of 0 and the largest 64-bit one, leading
  // zeros, an empty version part, CRLF line ends and a missing last newline. The last three are no
  // statements but three version texts each, for the second half of check().
  return {
      good,
      s.statementFor("linux-x86_64", "9.0.0.0", 0, sha),
      s.statementFor("windows-x86_64", "10.1", 1,
                     "0123456789abcdef0123456789abcdef0123456789abcdef"
                     "0123456789abcdef"),
      s.statementFor("linux-x86_64", "2.2.5", 18446744073709551615u, sha),
      s.statementFor("linux-x86_64", "02.2.5.1", 42, sha),
      s.statement(velmora::testing::signedLines("linux-x86_64", "1..2", 5, sha)),
      s.statement("velmora-release 1\ntarget linux-x86_64\nversion 3\nsize 007\nsha256 " + sha +
                  "\n"),
      crlf,
      good.substr(0, good.size() - 1),
      "2.10\n2.9.9\n2.10.0.0\n",
      "-1.0\n+1.0\n 1 . 0 \n",
      "99999999999999999999.1\n0.1\n1.-0\n",
  };
}

void velmora::fuzzing::check(std::string_view text) {
  checkStatement(text);
  const auto lines = velmora::fuzzing::splitOn(text, '\n');
  checkVersionOrder(lines.size() > 0 ? lines[0] : "", lines.size() > 1 ? lines[1] : "",
                    lines.size() > 2 ? lines[2] : "");
}
