#pragma once
// A read-only window over bytes for the container parsers. Every read names
// an absolute offset and checks it against the window first, so a parser
// that trusts a damaged size field gets "nothing" instead of reading past
// the end.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace velmora::core {

class ByteView {
 public:
  constexpr ByteView() = default;
  constexpr ByteView(const uint8_t* data, size_t size) : data_(data), size_(data ? size : 0) {}
  explicit ByteView(std::string_view s)
      : ByteView(reinterpret_cast<const uint8_t*>(s.data()), s.size()) {}

  constexpr uint64_t size() const { return size_; }

  // True when [off, off + len) lies wholly inside the window (no overflow).
  constexpr bool contains(uint64_t off, uint64_t len) const {
    return off <= size_ && len <= size_ - off;
  }

  std::optional<uint8_t> u8(uint64_t off) const {
    if (!contains(off, 1)) return std::nullopt;
    return data_[off];
  }

  // Big-endian 32-bit value at off.
  std::optional<uint32_t> u32(uint64_t off) const {
    if (!contains(off, 4)) return std::nullopt;
    const uint8_t* p = data_ + off;
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
  }

  // Big-endian 64-bit value at off.
  std::optional<uint64_t> u64(uint64_t off) const {
    if (!contains(off, 8)) return std::nullopt;
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | data_[off + i];
    return v;
  }

  // True when the bytes at off equal text (all of it inside the window).
  bool matches(uint64_t off, std::string_view text) const {
    if (!contains(off, text.size())) return false;
    for (size_t i = 0; i < text.size(); ++i)
      if (data_[off + i] != static_cast<uint8_t>(text[i])) return false;
    return true;
  }

  // Offset of the first byte equal to b at or after from, or size() if none.
  uint64_t find(uint8_t b, uint64_t from) const;

 private:
  const uint8_t* data_ = nullptr;
  uint64_t size_ = 0;
};

}  // namespace velmora::core
