/*
 * Makes variants of an MP4 file by copying it and overwriting a tag in place, and hashes files.
 * findTagInMoov walks the top-level boxes and yields absolute file offsets, which writePatchedCopy
 * then applies to a copy of the same bytes. Nothing is inserted or removed, so box sizes stay true
 * as long as the new tag is as long as the old one.
 */
#include "core/video/variant_copy.hpp"

#include <openssl/evp.h>

#include <array>
#include <fstream>
#include <memory>

#include "core/errors/structured.hpp"
#include "core/media/byte_view.hpp"
#include "core/media/mp4_boxes.hpp"
#include "core/video/output_paths.hpp"
#include "platform/files.hpp"

namespace velmora::core {

namespace {

// A movie box beyond this is not a stream copy's (those are kilobytes to a
// few megabytes); such a file takes the slow path.
constexpr uint64_t kMaxMoovBytes = 256u << 20;

struct TopBox {
  uint64_t start = 0, size = 0;
  char type[4] = {};
};

}  // namespace

std::vector<uint64_t> findTagInMoov(const std::string& path, std::string_view tag) {
  if (tag.empty()) return {};
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  in.seekg(0, std::ios::end);
  const auto fileSize = static_cast<uint64_t>(in.tellg());
  std::optional<TopBox> moov;
  uint64_t pos = 0;
  while (pos < fileSize) {
    std::array<char, 16> head{};
    const uint64_t want = std::min<uint64_t>(16, fileSize - pos);
    in.seekg(static_cast<std::streamoff>(pos));
    if (want < 8 || !in.read(head.data(), static_cast<std::streamsize>(want))) return {};
    ByteView v(reinterpret_cast<const uint8_t*>(head.data()), want);
    uint64_t size = *v.u32(0);
    uint64_t header = 8;
    // Size 1 means the real size follows as 64 bits, which makes the header 16 bytes; size 0 means
    // the box runs to the end of the file.
    if (size == 1) {
      auto big = v.u64(8);
      if (!big) return {};
      size = *big;
      header = 16;
    } else if (size == 0) {
      size = fileSize - pos;
    }
    // Comparing with the bytes left, not pos + size with fileSize, cannot overflow. The header
    // minimum also makes pos advance on every pass, so the loop ends.
    if (size < header || size > fileSize - pos) return {};
    if (v.matches(4, "moov")) {
      if (moov) return {};  // two movie boxes: not a file this is meant for
      moov = TopBox{pos, size, {}};
    }
    pos += size;
  }
  if (!moov || moov->size > kMaxMoovBytes) return {};
  std::string bytes(moov->size, '\0');
  in.clear();
  in.seekg(static_cast<std::streamoff>(moov->start));
  if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return {};
  // The box must be sound inside as well: its children tile the payload.
  ByteView box(bytes);
  const uint64_t payload = (*box.u32(0) == 1) ? 16 : 8;
  // covered moves on only when a child starts where the last one ended, so a gap leaves it short
  // of the end. In a 200-byte box with an 8-byte header, children at 8-108 and 108-200 take it
  // from 8 to 108 to 200.
  uint64_t covered = payload;
  probeWalkBoxes(box, payload, box.size(), [&](const Mp4Box& child) {
    if (child.start == covered) covered = child.end;
  });
  if (covered != box.size()) return {};
  std::vector<uint64_t> offsets;
  // Positions in the box become file offsets: a hit at 40 in a moov starting at 1000 gives 1040.
  for (auto at = bytes.find(tag); at != std::string::npos; at = bytes.find(tag, at + tag.size()))
    offsets.push_back(moov->start + at);
  return offsets;
}

Status writePatchedCopy(const std::string& source, const std::string& target,
                        const std::vector<uint64_t>& offsets, std::string_view newTag,
                        const Context& ctx) {
  if (auto st = copyFileContent(source, target, ctx); !st) return st;
  auto file = platform::File::open(target, platform::File::Mode::OpenExisting, 0666);
  Status st = file ? Status{} : fail(file.error());
  for (uint64_t off : offsets) {
    if (!st) break;
    st = file->writeAt(newTag.data(), newTag.size(), static_cast<int64_t>(off));
  }
  // The close counts as part of the write, since an error may be reported only then.
  if (st && file) st = file->close();
  if (!st) {
    removeQuietly(target);
    return fail(asDiskFullError(st.error(), ""));
  }
  return {};
}

Result<std::string> sha256File(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(errorf("打开文件失败: {}", path));
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1)
    return fail(Error::make("SHA-256 初始化失败"));
  std::vector<char> buf(1u << 20);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    // The last read usually comes up short and puts the stream in a failed state, yet its bytes
    // belong to the digest, so gcount decides.
    if (in.gcount() > 0)
      EVP_DigestUpdate(md.get(), buf.data(), static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) return fail(errorf("读取文件失败: {}", path));
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned len = 0;
  EVP_DigestFinal_ex(md.get(), out.data(), &len);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < len; ++i) {
    hex.push_back(kHex[out[i] >> 4]);
    hex.push_back(kHex[out[i] & 15]);
  }
  return hex;
}

}  // namespace velmora::core
