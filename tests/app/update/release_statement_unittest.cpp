#include "app/update/release_statement.hpp"

#include <gtest/gtest.h>

#include "app/update/download.hpp"
#include "app/update/update_url.hpp"
#include "test_signer.hpp"

namespace velmora::app::update {
namespace {

using testing::signedLines;
using testing::TestSigner;

const std::string kSha(64, 'a');
constexpr const char* kCurrent = "2.2.5.0";

std::string replaceOnce(std::string text, std::string_view from, std::string_view to) {
  size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(ReleaseStatement, GoodStatementIsReadAndAccepted) {
  TestSigner signer;
  const std::string text = signer.statementFor("linux-x86_64", "9.0.0.0", 123456, kSha);
  auto st = acceptReleaseStatement(text, signer.publicKey(), kReleaseTarget, kCurrent);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(st->target, "linux-x86_64");
  EXPECT_EQ(st->version, "9.0.0.0");
  EXPECT_EQ(st->size, 123456u);
  EXPECT_EQ(st->sha256[0], 0xaa);
  EXPECT_EQ(st->signedPart, signedLines("linux-x86_64", "9.0.0.0", 123456, kSha));

  const std::string largest =
      signer.statementFor("linux-x86_64", "9.0.0.0", kReleaseMaxBytes, kSha);
  auto atLimit = acceptReleaseStatement(largest, signer.publicKey(), kReleaseTarget, kCurrent);
  ASSERT_TRUE(atLimit) << atLimit.error().message();
  EXPECT_EQ(atLimit->size, kReleaseMaxBytes);
}

TEST(ReleaseStatement, EveryMalformationIsAFormatError) {
  TestSigner signer;
  const std::string good = signer.statementFor("linux-x86_64", "9.0.0.0", 10, kSha);
  const std::string sigLine = good.substr(good.find("signature "));
  auto withLines = [&](std::string_view five) { return std::string(five) + sigLine; };
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"empty", ""},
      {"carriage return", replaceOnce(good, "9.0.0.0\n", "9.0.0.0\r\n")},
      {"extra line", good + "note x\n"},
      {"empty extra line", good + "\n"},
      {"no final line feed", good.substr(0, good.size() - 1)},
      {"five lines", signedLines("linux-x86_64", "9.0.0.0", 10, kSha)},
      {"other header", replaceOnce(good, "velmora-release 1", "velmora-release 2")},
      {"lines swapped", withLines("velmora-release 1\nversion 9.0.0.0\ntarget linux-x86_64\nsize "
                                  "10\nsha256 " +
                                  kSha + "\n")},
      {"empty target", replaceOnce(good, "target linux-x86_64", "target ")},
      {"two blanks", replaceOnce(good, "version 9.0.0.0", "version  9.0.0.0")},
      {"trailing blank", replaceOnce(good, "size 10\n", "size 10 \n")},
      {"tab", replaceOnce(good, "size 10", "size\t10")},
      {"letter in version", replaceOnce(good, "9.0.0.0", "9.0.a.0")},
      {"empty version part", replaceOnce(good, "9.0.0.0", "9..0")},
      {"leading dot", replaceOnce(good, "9.0.0.0", ".9")},
      {"negative size", replaceOnce(good, "size 10", "size -1")},
      {"size with leading zero", replaceOnce(good, "size 10", "size 010")},
      {"size in exponent form", replaceOnce(good, "size 10", "size 1e3")},
      {"size over 64 bits", replaceOnce(good, "size 10", "size 99999999999999999999")},
      {"upper-case digest", replaceOnce(good, kSha, std::string(64, 'A'))},
      {"short digest", replaceOnce(good, kSha, std::string(63, 'a'))},
      {"long digest", replaceOnce(good, kSha, std::string(65, 'a'))},
      {"bad base64", replaceOnce(good, sigLine, "signature !!!!\n")},
      {"signature of 63 bytes",
       replaceOnce(good, sigLine, "signature " + encodeBase64(std::string(63, 'x')) + "\n")},
      {"signature of 65 bytes",
       replaceOnce(good, sigLine, "signature " + encodeBase64(std::string(65, 'x')) + "\n")},
      {"unpadded signature", replaceOnce(good, "==\n", "\n")},
      {"blank in base64", replaceOnce(good, "signature ", "signature  ")},
      {"over 1 KiB", replaceOnce(good, "linux-x86_64", std::string(1100, 'x'))},
  };
  for (const auto& c : cases) {
    auto st = parseReleaseStatement(c.text);
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(st.error().message(), kBadStatementText) << c.name;
    auto accepted = acceptReleaseStatement(c.text, signer.publicKey(), kReleaseTarget, kCurrent);
    ASSERT_FALSE(accepted) << c.name;
    EXPECT_EQ(accepted.error().message(), kBadStatementText) << c.name;
  }
}

TEST(ReleaseStatement, RefusalsAfterReading) {
  TestSigner signer, stranger;
  const std::string good = signer.statementFor("linux-x86_64", "9.0.0.0", 10, kSha);
  const std::string sigLine = good.substr(good.find("signature "));
  struct Case {
    const char* name;
    std::string text;
    const char* want;
  };
  const Case cases[] = {
      {"another key", stranger.statementFor("linux-x86_64", "9.0.0.0", 10, kSha), kWrongSignerText},
      {"target changed", replaceOnce(good, "linux-x86_64", "linux-x86_65"), kWrongSignerText},
      {"version changed", replaceOnce(good, "9.0.0.0", "9.0.0.1"), kWrongSignerText},
      {"size changed", replaceOnce(good, "size 10", "size 11"), kWrongSignerText},
      {"digest changed", replaceOnce(good, "sha256 a", "sha256 b"), kWrongSignerText},
      {"signature changed",
       replaceOnce(good, sigLine, "signature " + encodeBase64(std::string(64, 'x')) + "\n"),
       kWrongSignerText},
      {"another target", signer.statementFor("windows-x86_64", "9.0.0.0", 10, kSha),
       "更新文件不适用于本平台: windows-x86_64"},
      {"equal version", signer.statementFor("linux-x86_64", "2.2.5.0", 10, kSha),
       "更新版本 2.2.5.0 不高于当前版本 2.2.5.0"},
      {"equal by order", signer.statementFor("linux-x86_64", "2.2.5", 10, kSha),
       "更新版本 2.2.5 不高于当前版本 2.2.5.0"},
      {"lower version", signer.statementFor("linux-x86_64", "1.0.0.0", 10, kSha),
       "更新版本 1.0.0.0 不高于当前版本 2.2.5.0"},
      {"absurd size", signer.statementFor("linux-x86_64", "9.0.0.0", uint64_t(1) << 62, kSha),
       "更新文件过大: 签名所列 4611686018427387904 字节，超过上限 1073741824 字节"},
      {"one byte over the limit",
       signer.statementFor("linux-x86_64", "9.0.0.0", kReleaseMaxBytes + 1, kSha),
       "更新文件过大: 签名所列 1073741825 字节，超过上限 1073741824 字节"},
      {"largest size the field holds",
       signer.statementFor("linux-x86_64", "9.0.0.0", 9999999999999999999u, kSha),
       "更新文件过大: 签名所列 9999999999999999999 字节，超过上限 1073741824 字节"},
  };
  for (const auto& c : cases) {
    auto st = acceptReleaseStatement(c.text, signer.publicKey(), kReleaseTarget, kCurrent);
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(st.error().message(), c.want) << c.name;
  }
}

TEST(ReleaseStatement, Base64IsStrict) {
  std::string out;
  EXPECT_TRUE(decodeBase64("aGk=", out));
  EXPECT_EQ(out, "hi");
  EXPECT_FALSE(decodeBase64("aGl=", out)) << "bits under the padding";
  EXPECT_FALSE(decodeBase64("aG=k", out));
  EXPECT_FALSE(decodeBase64("aGk", out));
  EXPECT_FALSE(decodeBase64("aG k", out));
  for (const std::string& s :
       std::vector<std::string>{"", "a", "ab", "abc", "abcd", std::string(64, (char)0xff)}) {
    ASSERT_TRUE(decodeBase64(encodeBase64(s), out)) << s;
    EXPECT_EQ(out, s);
  }
  PublicKey key{};
  EXPECT_TRUE(publicKeyFromBase64(encodeBase64(std::string(32, 'k')), key));
  EXPECT_FALSE(publicKeyFromBase64(encodeBase64(std::string(31, 'k')), key));
  EXPECT_FALSE(publicKeyFromBase64("", key));
}

TEST(UpdateAddress, RulesOfBothHosts) {
  struct Case {
    const char* url;
    bool desktop;
    bool testHost;
  };
  const Case cases[] = {
      {"https://dl.example.com/velmora", true, true},
      {"https://127.0.0.1/velmora", true, true},
      {"http://127.0.0.1:8080/static/release/good/velmora", false, true},
      {"http://127.0.0.1:8080", false, false},
      {"HTTPS://dl.example.com/velmora", false, false},
      {"https://", false, false},
      {"file:///bin/sh", false, false},
      {"ftp://dl.example.com/velmora", false, false},
      {"http://localhost:8080/velmora", false, false},
      {"http://localhost/velmora", false, false},
      {"http://127.0.0.2:8080/velmora", false, false},
      {"http://127.0.0.1/velmora", false, false},
      {"http://127.0.0.1.example/velmora", false, false},
      {"http://127.0.0.1:80.example/velmora", false, false},
      {"http://127.0.0.1:8080@evil.example/velmora", false, false},
      {" https://dl.example.com/velmora", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(updateAddressAllowed(c.url, AddressRule::HttpsOnly), c.desktop) << c.url;
    EXPECT_EQ(updateAddressAllowed(c.url, AddressRule::HttpsOrLoopbackHttp), c.testHost) << c.url;
    auto st = checkUpdateAddress(c.url, AddressRule::HttpsOnly);
    if (!c.desktop) {
      ASSERT_FALSE(st) << c.url;
      EXPECT_EQ(st.error().message(), "下载地址必须是 https 地址");
    }
  }
}

TEST(UpdateAddress, StatementBesideTheFile) {
  struct Case {
    const char* url;
    const char* sig;
  };
  const Case cases[] = {
      {"https://dl.example.com/v/velmora", "https://dl.example.com/v/velmora.sig"},
      {"https://dl.example.com/v/velmora?t=1&x=2", "https://dl.example.com/v/velmora.sig?t=1&x=2"},
      {"https://dl.example.com/v/velmora#part", "https://dl.example.com/v/velmora.sig"},
      {"https://dl.example.com/v/velmora?t=1#part", "https://dl.example.com/v/velmora.sig?t=1"},
      {"https://dl.example.com/v/velmora#a?b", "https://dl.example.com/v/velmora.sig"},
  };
  for (const auto& c : cases) EXPECT_EQ(statementAddress(c.url), c.sig) << c.url;
}

TEST(UpdateAddress, RedirectTargetsResolveAgainstTheAddressTheyCameFrom) {
  struct Case {
    const char* base;
    const char* location;
    const char* want;
  };
  const Case cases[] = {
      {"https://a.example/d/v?x=1", "https://b.example/w", "https://b.example/w"},
      {"https://a.example/d/v?x=1", "/w.sig", "https://a.example/w.sig"},
      {"https://a.example/d/v?x=1", "w", "https://a.example/d/w"},
      {"https://a.example/d/v", "//c.example/w", "https://c.example/w"},
      {"http://127.0.0.1:80/d/v", "http://localhost/w", "http://localhost/w"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolveLocation(c.base, c.location), c.want) << c.location;
}

}  // namespace
}  // namespace velmora::app::update
