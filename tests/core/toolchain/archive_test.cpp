// Verifying and unpacking downloaded archives, on real files made by zlib
// and Debian's gzip.
#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <sstream>

#include "core/toolchain/runtime_archive.hpp"
#include "support/temp_dir.hpp"

namespace velmora::core {
namespace {

namespace fs = std::filesystem;

// Adding 16 to MAX_WBITS makes zlib write a gzip header and trailer instead of its own. The buffer
// is sized by deflateBound, so one deflate call with Z_FINISH can complete the stream, and
// total_out is read before deflateEnd releases the state.
std::string gzipOf(const std::string& data) {
  z_stream zs{};
  deflateInit2(&zs, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, data.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

void writeFile(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Bytes that compress poorly and span several read blocks.
std::string noise(size_t n) {
  // A linear congruential generator with a fixed seed gives the same bytes on every run. The top
  // byte is taken because the low bits of such a generator repeat after short periods.
  std::string s(n, '\0');
  uint32_t x = 12345;
  for (auto& c : s) {
    x = x * 1103515245 + 12345;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

// The digest is that of the three bytes written above. Upper case, a leading space and a trailing
// newline must not matter. A file that cannot be read must give some other message than a
// mismatch, so that callers can tell the two apart.
TEST(RuntimeArchive, VerifiesTheDigestWithoutRegardToCase) {
  testing::TempDir dir;
  fs::path f = dir.path() / "a.gz";
  writeFile(f, "abc");
  const char* digest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  EXPECT_TRUE(verifyRuntimeFile(f, digest));
  EXPECT_TRUE(
      verifyRuntimeFile(f, " BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD\n"));
  auto wrong = verifyRuntimeFile(f, std::string(64, '0'));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), "哈希不符");
  auto missing = verifyRuntimeFile(dir.path() / "none.gz", digest);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message(), "哈希不符");
}

// A gzip file may hold several members in a row, and a reader that stops after the first would
// lose the 5 bytes of the second. The output exists beforehand with mode 0644, which shows that
// both its content and its mode are replaced.
TEST(RuntimeArchive, UnpacksEveryMemberOfAConcatenation) {
  testing::TempDir dir;
  std::string first = noise(700 * 1024), second = "tail\n";
  writeFile(dir.path() / "a.gz", gzipOf(first) + gzipOf(second));
  fs::path out = dir.path() / "a";
  writeFile(out, "an older file, not executable");
  fs::permissions(out, fs::perms(0644));
  ASSERT_TRUE(gunzipFile(dir.path() / "a.gz", out));
  EXPECT_EQ(readFile(out), first + second);
  EXPECT_EQ(fs::status(out).permissions() & fs::perms::all, fs::perms(0755));
}

TEST(RuntimeArchive, DamagedArchivesAreErrors) {
  testing::TempDir dir;
  std::string good = gzipOf(noise(300 * 1024));
  std::string badCrc = good;
  // The gzip trailer is 8 bytes, the CRC-32 followed by the length, so the sixth byte from the end
  // is the third byte of the CRC.
  badCrc[badCrc.size() - 6] ^= 0x55;  // inside the trailer's CRC-32
  std::string badBody = good;
  badBody[good.size() / 2] ^= 0x55;
  struct Case {
    const char* name;
    std::string bytes;
  };
  // Cutting 4 bytes removes just the length and leaves the CRC, so the trailer must be present in
  // full. Garbage after a good member is an error too, although a further member would be
  // accepted.
  for (const Case& c : std::vector<Case>{
           {"truncated", good.substr(0, good.size() / 2)},
           {"no trailer", good.substr(0, good.size() - 4)},
           {"bad crc", badCrc},
           {"damaged body", badBody},
           {"not gzip", "plain text, not an archive"},
           {"empty", ""},
           {"trailing garbage", good + "garbage!"},
       }) {
    // The same two names serve each case; the archive is truncated and rewritten before it is
    // unpacked.
    writeFile(dir.path() / "x.gz", c.bytes);
    EXPECT_FALSE(gunzipFile(dir.path() / "x.gz", dir.path() / "x")) << c.name;
  }
  EXPECT_FALSE(gunzipFile(dir.path() / "missing.gz", dir.path() / "y"));
}

}  // namespace
}  // namespace velmora::core
