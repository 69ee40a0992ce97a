/*
 * Finds a byte with memchr and turns the hit into an offset.
 */
#include "core/media/byte_view.hpp"

#include <cstring>

namespace velmora::core {

uint64_t ByteView::find(uint8_t b, uint64_t from) const {
  // Also catches the empty window, whose null data_ must not reach memchr.
  if (from >= size_) return size_;
  const void* hit = std::memchr(data_ + from, b, static_cast<size_t>(size_ - from));
  return hit ? static_cast<uint64_t>(static_cast<const uint8_t*>(hit) - data_) : size_;
}

}  // namespace velmora::core
