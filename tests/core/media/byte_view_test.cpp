// The bounded view itself, on memory that ends at a guard page.
#include "core/media/byte_view.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "guarded_bytes.hpp"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#include <sanitizer/common_interface_defs.h>
// Set only where the sanitizer interface header is included, so expectTheCrash calls into it in
// those builds alone.
#define VELMORA_SANITIZED 1
#endif

namespace velmora::core {
namespace {

using velmora::testing::GuardedBytes;

TEST(ByteView, ReadsThatWouldCrossTheEndGiveNothing) {
  GuardedBytes guarded(4096);
  const std::string bytes = "\x01\x02\x03\x04\x05\x06\x07\x08\x09";
  ByteView v = guarded.atEnd(bytes);
  ASSERT_EQ(v.size(), 9u);
  EXPECT_EQ(v.u32(0), 0x01020304u);
  EXPECT_EQ(v.u32(5), 0x06070809u);
  EXPECT_EQ(v.u64(1), 0x0203040506070809u);
  EXPECT_EQ(v.u8(8), 9);
  // With 9 bytes, 5 is the last offset with four bytes left and 1 the last with eight; each loop
  // starts just past that and runs beyond the end.
  for (uint64_t off = 6; off <= 12; ++off) EXPECT_FALSE(v.u32(off)) << off;
  for (uint64_t off = 2; off <= 12; ++off) EXPECT_FALSE(v.u64(off)) << off;
  EXPECT_FALSE(v.u8(9));
  // Adding a length to the largest offsets wraps around: ~0 - 2 plus 4 is 1, which a check of
  // offset + length against the size would accept.
  for (uint64_t huge : {~uint64_t{0}, ~uint64_t{0} - 2, uint64_t{1} << 63}) {
    EXPECT_FALSE(v.u32(huge));
    EXPECT_FALSE(v.u64(huge));
    EXPECT_FALSE(v.matches(huge, "moov"));
    EXPECT_FALSE(v.contains(huge, 8));
    EXPECT_FALSE(v.contains(4, huge));
  }
  EXPECT_TRUE(v.matches(7, "\x08\x09"));
  EXPECT_FALSE(v.matches(8, "\x09\x0a"));
  EXPECT_EQ(v.find(9, 0), 8u);
  // A byte that is not found gives the view's size, as does a start beyond the end.
  EXPECT_EQ(v.find(1, 1), 9u);
  EXPECT_EQ(v.find(1, 100), 9u);
}

TEST(ByteView, EmptyAndNullViewsHoldNothing) {
  // A null pointer counts as empty even when a length of 10 comes with it.
  for (ByteView v : {ByteView(), ByteView(nullptr, 10), ByteView(std::string_view())}) {
    EXPECT_EQ(v.size(), 0u);
    EXPECT_FALSE(v.u8(0));
    EXPECT_EQ(v.find('m', 0), 0u);
    EXPECT_TRUE(v.contains(0, 0));
  }
}

// The crash these cases provoke is the point. Under a sanitizer its
// report goes to a file of its own, which the sanitizer summary leaves out.
void expectTheCrash() {
#if defined(VELMORA_SANITIZED)
#if defined(__SANITIZE_ADDRESS__)
  const char* options = std::getenv("ASAN_OPTIONS");
#else
  const char* options = std::getenv("TSAN_OPTIONS");
#endif
  if (options && std::string_view(options).find("log_path=") != std::string_view::npos) {
    static std::string path;
    std::string_view o(options);
    // 9 is the length of "log_path=". The value runs to the next colon or, without one, to the end
    // of the options: "log_path=/tmp/a:x=1" gives "/tmp/a.expected".
    size_t at = o.find("log_path=") + 9;
    path = std::string(o.substr(at, o.find(':', at) - at)) + ".expected";
    __sanitizer_set_report_path(path.c_str());
  }
#endif
}

TEST(GuardedBytesDeathTest, TheGuardPageStopsAReadPastTheEnd) {
  // In this style the child process runs the test again from its beginning, so it maps its own
  // guarded area before it reaches the faulting read.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  GuardedBytes guarded(4096);
  guarded.atEnd("abc");
  // volatile obliges the compiler to perform the read, which is what has to fault.
  const volatile uint8_t* pastEnd = guarded.pastEnd();
  EXPECT_DEATH(
      {
        expectTheCrash();
        std::printf("%d", *pastEnd);
      },
      "");
  const volatile uint8_t* beforeStart = guarded.beforeStart();
  EXPECT_DEATH(
      {
        expectTheCrash();
        std::printf("%d", *beforeStart);
      },
      "");
}

}  // namespace
}  // namespace velmora::core
