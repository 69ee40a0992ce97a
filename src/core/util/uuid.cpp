#include "core/util/uuid.hpp"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <chrono>
#include <mutex>

namespace velmora::core {

namespace {

// 100-ns steps between 1582-10-15 and 1970-01-01.
constexpr uint64_t kGregorianOffset = 0x01B21DD213814000ULL;

uint64_t nowTimestamp() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto steps =
      std::chrono::duration_cast<std::chrono::duration<int64_t, std::ratio<1, 10'000'000>>>(since);
  return kGregorianOffset + static_cast<uint64_t>(steps.count());
}

// The last timestamp handed out: two identifiers made within one clock step
// (or across a clock step backwards) still come out in order.
uint64_t nextTimestamp() {
  static std::mutex mu;
  static uint64_t last = 0;
  std::lock_guard lk(mu);
  uint64_t t = nowTimestamp();
  if (t <= last) t = last + 1;
  last = t;
  return t;
}

}  // namespace

std::string formatUUIDv6(uint64_t timestamp, uint16_t clockSeq, uint64_t node) {
  timestamp &= 0x0FFFFFFFFFFFFFFFULL;
  std::array<uint8_t, 16> b{};
  // time_high (32 bits) and time_mid (16 bits): the top 48 of the 60 bits.
  uint64_t top48 = timestamp >> 12;
  for (int i = 0; i < 6; ++i) b[i] = static_cast<uint8_t>(top48 >> (40 - 8 * i));
  // version 6 and time_low (12 bits).
  uint16_t low12 = static_cast<uint16_t>(timestamp & 0x0FFF);
  b[6] = static_cast<uint8_t>(0x60 | (low12 >> 8));
  b[7] = static_cast<uint8_t>(low12 & 0xFF);
  // variant 10 and 14 bits of clock sequence.
  b[8] = static_cast<uint8_t>(0x80 | ((clockSeq >> 8) & 0x3F));
  b[9] = static_cast<uint8_t>(clockSeq & 0xFF);
  for (int i = 0; i < 6; ++i) b[10 + i] = static_cast<uint8_t>(node >> (40 - 8 * i));

  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 0x0F]);
  }
  return out;
}

Result<std::string> newUUIDv6() {
  unsigned char rnd[8];
  if (RAND_bytes(rnd, sizeof rnd) != 1) {
    unsigned long code = ERR_get_error();
    char buf[256] = {0};
    ERR_error_string_n(code, buf, sizeof buf);
    return fail(Error::make(std::string("random source failed: ") + buf));
  }
  uint16_t clockSeq = static_cast<uint16_t>((rnd[0] << 8) | rnd[1]);
  uint64_t node = 0;
  for (int i = 2; i < 8; ++i) node = (node << 8) | rnd[i];
  // A random node carries the multicast bit so it can never equal a real
  // network address.
  node |= 0x010000000000ULL;
  return formatUUIDv6(nextTimestamp(), clockSeq, node);
}

bool isCanonicalUUID(std::string_view text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < 36; ++i) {
    char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

}  // namespace velmora::core
