// Part of every fuzz target: libFuzzer's entry points, and the helpers.
// "--write-seeds=DIR" writes the target's seeds into DIR and exits instead of
// fuzzing (the build makes each seed corpus this way).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/fuzz/fuzz_target.hpp"

namespace velmora::fuzzing {

namespace {

int writeSeeds(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    std::fprintf(stderr, "cannot create %s: %s\n", dir.c_str(), ec.message().c_str());
    return 1;
  }
  const std::vector<std::string> all = seeds();
  for (size_t i = 0; i < all.size(); ++i) {
    char name[32];
    // Padding keeps the names in index order: seeds 0 and 12 become seed-000 and seed-012.
    std::snprintf(name, sizeof name, "seed-%03zu", i);
    std::ofstream out(dir / name, std::ios::binary);
    out.write(all[i].data(), static_cast<std::streamsize>(all[i].size()));
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", (dir / name).c_str());
      return 1;
    }
  }
  return 0;
}

}  // namespace

std::string shown(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    // A backslash is escaped as well, so the literal text \x41 prints as \x5cx41 and cannot be
    // taken for an escaped byte.
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02x", c);
      out += esc;
    }
  }
  return out;
}

void broken(std::string_view property, std::string_view detail) {
  // A string_view need not end in a zero byte, so the length is passed as the precision.
  std::fprintf(stderr, "\nproperty broken: %.*s\n", static_cast<int>(property.size()),
               property.data());
  if (!detail.empty()) std::fprintf(stderr, "  %s\n", shown(detail).c_str());
  std::abort();
}

// The pieces are views into text, which must outlive them. With ',' the text "a,,b," gives "a", ""
// and "b"; an empty text gives no pieces.
std::vector<std::string_view> splitOn(std::string_view text, char separator) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::string_view::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    // When no separator was left, this is one past size(), which ends the loop.
    start = end + 1;
  }
  return out;
}

FirstLine firstLine(std::string_view text) {
  const size_t lf = text.find('\n');
  // "a" and "a\n" both give the line "a" and an empty rest; a carriage return before the line feed
  // stays in the line.
  if (lf == std::string_view::npos) return {text, {}};
  return {text.substr(0, lf), text.substr(lf + 1)};
}

}  // namespace velmora::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velmora::fuzzing::check(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}

// libFuzzer calls this once before the first input, so exiting here means check() never runs. The
// exit status is that of writeSeeds(), 1 when a folder or file could not be written.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  constexpr std::string_view kFlag = "--write-seeds=";
  for (int i = 1; i < *argc; ++i) {
    std::string_view arg = (*argv)[i];
    if (arg.starts_with(kFlag))
      std::exit(velmora::fuzzing::writeSeeds(std::string(arg.substr(kFlag.size()))));
  }
  return 0;
}
