#pragma once
// Bytes placed against an inaccessible page, so that a parser reading even
// one byte past the end (or before the start) of its input crashes the test
// instead of reading a neighbour's memory.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "core/media/byte_view.hpp"

namespace velmora::testing {

class GuardedBytes {
 public:
  explicit GuardedBytes(size_t capacity) {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    dataLen_ = (capacity + page_ - 1) / page_ * page_;
    total_ = dataLen_ + 2 * page_;
    void* p = mmap(nullptr, total_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::runtime_error("mmap failed");
    base_ = static_cast<uint8_t*>(p);
    mprotect(base_, page_, PROT_NONE);
    mprotect(base_ + page_ + dataLen_, page_, PROT_NONE);
  }
  ~GuardedBytes() { munmap(base_, total_); }
  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;

  // The last byte sits right before the rear guard page.
  core::ByteView atEnd(const std::string& bytes) {
    check(bytes);
    uint8_t* dst = base_ + page_ + dataLen_ - bytes.size();
    std::memcpy(dst, bytes.data(), bytes.size());
    return core::ByteView(dst, bytes.size());
  }

  // The first byte sits right after the front guard page.
  core::ByteView atStart(const std::string& bytes) {
    check(bytes);
    uint8_t* dst = base_ + page_;
    std::memcpy(dst, bytes.data(), bytes.size());
    return core::ByteView(dst, bytes.size());
  }

  // The first byte of the rear guard, and the last of the front one.
  const uint8_t* pastEnd() const { return base_ + page_ + dataLen_; }
  const uint8_t* beforeStart() const { return base_ + page_ - 1; }

 private:
  void check(const std::string& bytes) const {
    if (bytes.size() > dataLen_) throw std::length_error("input larger than the guarded area");
  }
  size_t page_ = 0, dataLen_ = 0, total_ = 0;
  uint8_t* base_ = nullptr;
};

}  // namespace velmora::testing
