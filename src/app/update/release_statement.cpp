/*
 * Turns the text of a signed release statement into a ReleaseStatement and decides whether that
 * release may be installed. Parsing comes first and is purely textual: the lines are split, each
 * field is checked for its form, and the bytes before the signature line are copied into
 * signedPart. Verification then runs Ed25519 over that copy, and acceptance compares target, size
 * and version only once the signature holds. The strict base64 decoder serves both the signature
 * and the public key.
 */
#include "app/update/release_statement.hpp"

#include <openssl/evp.h>

#include <charconv>
#include <memory>
#include <vector>

#include "core/version/compare.hpp"

namespace velmora::app::update {

namespace {

core::Error badStatement() {
  return core::Error::make(kBadStatementText, core::ErrorCode::Decode);
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Digits in dot-separated parts, none of them empty: "1.20.3" passes, while "1..2", ".5" and "5."
// fail. A dot clears partStarted, so a second dot or the end of the text right after it is
// refused.
bool isDottedDecimal(std::string_view v) {
  if (v.empty() || v.size() > 64) return false;
  bool partStarted = false;
  for (char c : v) {
    if (isDigit(c)) {
      partStarted = true;
    } else if (c == '.' && partStarted) {
      partStarted = false;
    } else {
      return false;
    }
  }
  return partStarted;
}

// Upper-case hex gives -1, so a digest has a single accepted spelling.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Splits text into lines ended by "\n"; false when the last one is not ended.
bool splitLines(std::string_view text, std::vector<std::string_view>& lines) {
  size_t start = 0;
  while (start < text.size()) {
    size_t lf = text.find('\n', start);
    // Text after the last line feed fails the split. Empty text succeeds with no lines, so the
    // caller has to check the count.
    if (lf == std::string_view::npos) return false;
    lines.push_back(text.substr(start, lf - start));
    start = lf + 1;
  }
  return true;
}

// "key value" with exactly one blank between; the value may not be empty.
bool fieldOf(std::string_view line, std::string_view key, std::string_view& value) {
  // The length test must come first: it keeps line[key.size()] in range and leaves at least one
  // character for the value.
  if (line.size() <= key.size() + 1 || !line.starts_with(key) || line[key.size()] != ' ')
    return false;
  value = line.substr(key.size() + 1);
  return true;
}

}  // namespace

bool decodeBase64(std::string_view text, std::string& out) {
  // Empty text decodes to no bytes and succeeds, so callers check the decoded size. After a
  // failure out may hold the groups decoded before it.
  out.clear();
  if (text.size() % 4 != 0) return false;
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + k];
      // Padding counts only in the last two places of the final group; an '=' anywhere else falls
      // through to base64Value and is refused.
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      if (pad > 0) return false;  // data after padding
      v[k] = base64Value(c);
      if (v[k] < 0) return false;
    }
    // Four 6-bit values make 24 bits. "QQ==" gives 16 and 16, so n is 0x410000 and one byte, 0x41,
    // comes out; "QR==" gives 0x411000, whose bits under the padding are set, and is refused.
    uint32_t n = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | v[3];
    // Bits under the padding must be zero, or two texts would decode alike.
    if ((pad == 1 && (n & 0xff)) || (pad == 2 && (n & 0xffff))) return false;
    out.push_back(char(n >> 16));
    if (pad < 2) out.push_back(char((n >> 8) & 0xff));
    if (pad < 1) out.push_back(char(n & 0xff));
  }
  return true;
}

std::string encodeBase64(std::string_view bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // The uint8_t cast keeps a byte of 0x80 or above from sign-extending into the upper bits where
    // char is signed.
    uint32_t n = uint32_t(uint8_t(bytes[i])) << 16;
    if (i + 1 < bytes.size()) n |= uint32_t(uint8_t(bytes[i + 1])) << 8;
    if (i + 2 < bytes.size()) n |= uint8_t(bytes[i + 2]);
    out.push_back(alphabet[(n >> 18) & 63]);
    out.push_back(alphabet[(n >> 12) & 63]);
    out.push_back(i + 1 < bytes.size() ? alphabet[(n >> 6) & 63] : '=');
    out.push_back(i + 2 < bytes.size() ? alphabet[n & 63] : '=');
  }
  return out;
}

bool publicKeyFromBase64(std::string_view text, PublicKey& key) {
  std::string raw;
  // key is written only after the decoded length matches, so a refused text leaves it unchanged.
  if (!decodeBase64(text, raw) || raw.size() != key.size()) return false;
  std::copy(raw.begin(), raw.end(), key.begin());
  return true;
}

core::Result<ReleaseStatement> parseReleaseStatement(std::string_view text) {
  if (text.size() > kStatementMaxBytes) return core::fail(badStatement());
  std::vector<std::string_view> lines;
  if (!splitLines(text, lines) || lines.size() != 6) return core::fail(badStatement());
  // A carriage return, a tab or any other control byte makes the statement ambiguous to read.
  for (char c : text)
    if (c != '\n' && (uint8_t(c) < 0x20 || c == 0x7f)) return core::fail(badStatement());

  ReleaseStatement st;
  std::string_view v;
  if (lines[0] != "velmora-release 1") return core::fail(badStatement());
  // fieldOf does not look inside the value, so target checks for blanks here; the other fields
  // refuse them through their own character checks.
  if (!fieldOf(lines[1], "target", v) || v.find(' ') != std::string_view::npos)
    return core::fail(badStatement());
  st.target = std::string(v);
  if (!fieldOf(lines[2], "version", v) || !isDottedDecimal(v)) return core::fail(badStatement());
  st.version = std::string(v);
  // Nineteen digits are at most 9999999999999999999, which fits in uint64_t, so the conversion
  // below cannot overflow.
  if (!fieldOf(lines[3], "size", v) || v.size() > 19) return core::fail(badStatement());
  for (char c : v)
    if (!isDigit(c)) return core::fail(badStatement());
  // "0" passes but "042" does not, so a size has one spelling.
  if (v.size() > 1 && v[0] == '0') return core::fail(badStatement());
  std::from_chars(v.data(), v.data() + v.size(), st.size);
  if (!fieldOf(lines[4], "sha256", v) || v.size() != 64) return core::fail(badStatement());
  for (size_t i = 0; i < 32; ++i) {
    // Two digits make one byte: "a7" gives 10 * 16 + 7 = 167.
    int hi = hexValue(v[2 * i]), lo = hexValue(v[2 * i + 1]);
    if (hi < 0 || lo < 0) return core::fail(badStatement());
    st.sha256[i] = static_cast<unsigned char>(hi * 16 + lo);
  }
  std::string sig;
  if (!fieldOf(lines[5], "signature", v) || !decodeBase64(v, sig) || sig.size() != 64)
    return core::fail(badStatement());
  std::copy(sig.begin(), sig.end(), st.signature.begin());
  // The lines are views into text, so the pointer difference is the offset of the signature line.
  // The copy must stay byte for byte what was received, since the signature is checked over it.
  st.signedPart = std::string(text.substr(0, lines[5].data() - text.data()));
  return st;
}

core::Status verifyReleaseStatement(const ReleaseStatement& st, const PublicKey& key) {
  const core::Error wrongSigner = core::Error::make(kWrongSignerText);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()),
      &EVP_PKEY_free);
  if (!pkey) return core::fail(wrongSigner);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // Ed25519 takes no separate digest, hence the null type, and OpenSSL verifies it only in one
  // call over the whole message.
  if (!md || EVP_DigestVerifyInit(md.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
    return core::fail(wrongSigner);
  const int ok = EVP_DigestVerify(md.get(), st.signature.data(), st.signature.size(),
                                  reinterpret_cast<const unsigned char*>(st.signedPart.data()),
                                  st.signedPart.size());
  // A mismatch gives 0 and other errors may give a negative value, so only 1 counts as success.
  if (ok != 1) return core::fail(wrongSigner);
  return {};
}

core::Result<ReleaseStatement> acceptReleaseStatement(std::string_view text, const PublicKey& key,
                                                      std::string_view target,
                                                      std::string_view currentFullVersion) {
  auto st = parseReleaseStatement(text);
  if (!st) return st;
  // This has to precede the checks below, which rely on fields the signature covers.
  if (auto ok = verifyReleaseStatement(*st, key); !ok) return core::fail(ok.error());
  if (st->target != target)
    return core::fail(core::errorf("更新文件不适用于本平台: {}", st->target));
  if (st->size > kReleaseMaxBytes)
    return core::fail(core::errorf("更新文件过大: 签名所列 {} 字节，超过上限 {} 字节", st->size,
                                   kReleaseMaxBytes));
  // Only a result of 1 passes, so an equal version is refused along with a lower one.
  if (core::compareVersion(st->version, currentFullVersion) != 1)
    return core::fail(
        core::errorf("更新版本 {} 不高于当前版本 {}", st->version, currentFullVersion));
  return st;
}

}  // namespace velmora::app::update
