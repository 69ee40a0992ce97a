/*
 * Checks a downloaded archive against its SHA-256 digest and unpacks gzip data to an executable
 * file. Both jobs read in fixed-size blocks, so memory use does not grow with the archive. The two
 * are independent: unpacking does not check the digest, so callers must verify first.
 */
#include "core/toolchain/runtime_archive.hpp"

#include <openssl/evp.h>
#include <zlib.h>

#include <array>
#include <memory>
#include <system_error>
#include <vector>

#include "core/util/text.hpp"
#include "platform/files.hpp"

namespace velmora::core {

namespace {

constexpr size_t kBlock = 256 * 1024;

struct DigestDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

std::string hexOf(const unsigned char* bytes, unsigned n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (unsigned i = 0; i < n; ++i) {
    // High half first, so the byte 0x3f becomes "3f".
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 0xf]);
  }
  return out;
}

Result<std::string> sha256Hex(const std::filesystem::path& path) {
  auto file = platform::File::open(path, platform::File::Mode::ReadOnly, 0);
  if (!file) return fail(file.error());
  std::unique_ptr<EVP_MD_CTX, DigestDeleter> md(EVP_MD_CTX_new());
  if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1)
    return fail(Error::make("sha256: init failed"));
  std::vector<unsigned char> buf(kBlock);
  for (;;) {
    auto n = file->read(buf.data(), buf.size());
    if (!n) return fail(n.error());
    // A read of zero bytes marks the end of the file.
    if (*n == 0) break;
    EVP_DigestUpdate(md.get(), buf.data(), *n);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_DigestFinal_ex(md.get(), digest, &len);
  return hexOf(digest, len);
}

// Releases zlib's state on every return. The flag limits that to a stream whose initialisation
// succeeded, and the zeroed z_stream selects zlib's default allocators.
struct Inflater {
  z_stream zs{};
  bool ready = false;
  ~Inflater() {
    if (ready) inflateEnd(&zs);
  }
};

Error gzipError(const z_stream& zs, int rc) {
  // zlib leaves msg null for some errors, so the bare code is the fallback.
  if (zs.msg) return errorf("gzip: {}", zs.msg);
  return errorf("gzip: error {}", rc);
}

}  // namespace

Status verifyRuntimeFile(const std::filesystem::path& path, std::string_view hexDigest) {
  auto sum = sha256Hex(path);
  if (!sum) return fail(sum.error());
  // The computed digest is lower case, while the expected one may be in either case or have blanks
  // around it. A blank digest cannot match the 64 computed characters.
  if (!equalFoldASCII(*sum, trimSpace(hexDigest))) return fail(Error::make("哈希不符"));
  return {};
}

// Inflates straight into target, which is truncated before any data is decoded. A later failure
// leaves partial output there, so only a successful status means the file is complete.
Status gunzipFile(const std::filesystem::path& source, const std::filesystem::path& target) {
  auto in = platform::File::open(source, platform::File::Mode::ReadOnly, 0);
  if (!in) return fail(in.error());
  Inflater inf;
  // 16 + MAX_WBITS: gzip framing only.
  if (int rc = inflateInit2(&inf.zs, 16 + MAX_WBITS); rc != Z_OK)
    return fail(gzipError(inf.zs, rc));
  inf.ready = true;
  auto out = platform::File::open(target, platform::File::Mode::CreateTruncate, 0755);
  if (!out) return fail(out.error());
  // A file left there keeps its old mode through the truncation.
  std::error_code ec;
  std::filesystem::permissions(target, std::filesystem::perms(0755), ec);
  if (ec) {
    Error cause = Error::fromErrno(ec.value());
    return fail(wrapf(cause, "chmod {}: {}", target.string(), cause.message()));
  }

  std::vector<unsigned char> inBuf(kBlock), outBuf(kBlock);
  // Set only when there is input to decode, so a file that ends right after a member counts as
  // complete.
  bool inMember = false;  // inside a member that has not reached its end
  bool sawMember = false;
  for (;;) {
    auto n = in->read(inBuf.data(), inBuf.size());
    if (!n) return fail(n.error());
    if (*n == 0) break;
    inf.zs.next_in = inBuf.data();
    inf.zs.avail_in = static_cast<uInt>(*n);
    while (inf.zs.avail_in > 0) {
      if (!inMember && sawMember) {
        // Another member follows the one just finished.
        if (int rc = inflateReset(&inf.zs); rc != Z_OK) return fail(gzipError(inf.zs, rc));
      }
      inMember = true;
      sawMember = true;
      inf.zs.next_out = outBuf.data();
      inf.zs.avail_out = static_cast<uInt>(outBuf.size());
      int rc = inflate(&inf.zs, Z_NO_FLUSH);
      // Z_BUF_ERROR only says that no progress was possible with the buffers given, so it is not a
      // failure here.
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return fail(gzipError(inf.zs, rc));
      size_t produced = outBuf.size() - inf.zs.avail_out;
      if (produced > 0) {
        if (auto st = out->write(outBuf.data(), produced); !st) return fail(st.error());
      }
      if (rc == Z_STREAM_END) inMember = false;
      if (rc == Z_BUF_ERROR && produced == 0) break;  // needs more input
    }
  }
  // Drain what zlib still holds once the input has ended.
  while (inMember) {
    // Input can run out while output is still pending, because a small block may expand to more
    // than the 256 KiB output buffer. Each round empties one buffer until the member ends.
    inf.zs.next_out = outBuf.data();
    inf.zs.avail_out = static_cast<uInt>(outBuf.size());
    int rc = inflate(&inf.zs, Z_FINISH);
    size_t produced = outBuf.size() - inf.zs.avail_out;
    if (produced > 0) {
      if (auto st = out->write(outBuf.data(), produced); !st) return fail(st.error());
    }
    if (rc == Z_STREAM_END) {
      inMember = false;
    } else if (produced == 0) {
      // No output and no end marker means the archive was cut off inside a member.
      return fail(Error::make("gzip: unexpected end of data"));
    }
  }
  // Reached with an empty source file, which would otherwise pass as a successful, empty result.
  if (!sawMember) return fail(Error::make("gzip: unexpected end of data"));
  // The result of closing is passed on, so an error reported only at that point still fails the
  // unpacking.
  return out->close();
}

}  // namespace velmora::core
