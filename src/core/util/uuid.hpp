#pragma once
// Version 6 (time-ordered) UUIDs in canonical lower-case text. Identifiers
// made later in a process sort after earlier ones, byte for byte.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/errors/error.hpp"

namespace velmora::core {

// A fresh identifier: the current time, then random clock sequence and node
// bits from the system's cryptographic random source.
Result<std::string> newUUIDv6();

// The text of a version 6 UUID from its parts: timestamp in 100-ns steps
// since 1582-10-15 (60 bits used), 14-bit clock sequence, 48-bit node.
std::string formatUUIDv6(uint64_t timestamp, uint16_t clockSeq, uint64_t node);

// 36 characters, hyphens at 8, 13, 18 and 23, hexadecimal digits of either
// case elsewhere. Says nothing about version or variant.
bool isCanonicalUUID(std::string_view text);

}  // namespace velmora::core
