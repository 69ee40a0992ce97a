#pragma once
// Hand-made MP4 boxes for the parser tests: a few bytes each, built in code.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace velmora::testing {

inline std::string be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

inline std::string be64(uint64_t v) {
  return be32(static_cast<uint32_t>(v >> 32)) + be32(static_cast<uint32_t>(v));
}

// A box with a 32-bit size.
inline std::string box(std::string_view type, std::string_view payload) {
  return be32(static_cast<uint32_t>(8 + payload.size())) + std::string(type) + std::string(payload);
}

// A box in the 64-bit size form (size field 1, real size after the type).
inline std::string largeBox(std::string_view type, std::string_view payload) {
  return be32(1) + std::string(type) + be64(16 + payload.size()) + std::string(payload);
}

inline std::string concat(std::initializer_list<std::string> parts) {
  std::string out;
  for (const auto& p : parts) out += p;
  return out;
}

inline std::string ftyp() {
  return box("ftyp", "isom" + be32(512) + "isomiso2avc1mp41");
}

// Version 0 movie header: version/flags, creation, modification, timescale, duration, the rest.
inline std::string mvhdV0(uint32_t timescale, uint32_t duration) {
  return box("mvhd", be32(0) + be32(0) + be32(0) + be32(timescale) + be32(duration) +
                         std::string(80, '\0'));
}

// Version 1: 64-bit times and duration.
inline std::string mvhdV1(uint32_t timescale, uint64_t duration) {
  return box("mvhd", be32(0x01000000) + be64(0) + be64(0) + be32(timescale) + be64(duration) +
                         std::string(80, '\0'));
}

// Track header (version 0) whose last two words are width and height in 16.16 form.
inline std::string tkhdFixed(uint32_t width16_16, uint32_t height16_16) {
  return box("tkhd", be32(0) + std::string(72, '\0') + be32(width16_16) + be32(height16_16));
}

inline std::string tkhd(uint32_t width, uint32_t height) {
  return tkhdFixed(width << 16, height << 16);
}

// The nine words of a transformation matrix with a b / c d as 16.16 values
// (given as whole numbers) and the usual third column and row.
inline std::string matrix(int a, int b, int c, int d) {
  auto fixed = [](int v) { return be32(static_cast<uint32_t>(v * 65536)); };
  return fixed(a) + fixed(b) + be32(0) + fixed(c) + fixed(d) + be32(0) + be32(0) + be32(0) +
         be32(0x40000000);
}

// Track header (version 0, or 1 with 64-bit times) carrying a matrix.
inline std::string tkhdTurned(uint32_t width, uint32_t height, const std::string& m,
                              bool version1 = false) {
  const std::string times = version1 ? std::string(8 + 8, '\0') + be32(1) + be32(0) + be64(0)
                                     : std::string(4 + 4, '\0') + be32(1) + be32(0) + be32(0);
  return box("tkhd", be32(version1 ? 0x01000000 : 0) + times +
                         std::string(8 + 2 + 2 + 2 + 2, '\0') + m + be32(width << 16) +
                         be32(height << 16));
}

// Movie header (version 0) carrying a matrix.
inline std::string mvhdTurned(uint32_t timescale, uint32_t duration, const std::string& m) {
  return box("mvhd", be32(0) + be32(0) + be32(0) + be32(timescale) + be32(duration) +
                         be32(0x00010000) + std::string(2 + 10, '\0') + m +
                         std::string(24 + 4, '\0'));
}

inline std::string trak(std::string_view children) {
  return box("trak", children);
}

inline std::string moov(std::initializer_list<std::string> children) {
  return box("moov", concat(children));
}

// A fast-start-style movie: one video track of the given size.
inline std::string simpleMoov(uint32_t width, uint32_t height, uint32_t timescale = 1000,
                              uint32_t duration = 15500) {
  return moov({mvhdV0(timescale, duration), trak(tkhd(width, height))});
}

inline std::string mdat(size_t payloadBytes, char fill = '\x5a') {
  return box("mdat", std::string(payloadBytes, fill));
}

}  // namespace velmora::testing
