#pragma once
// What a test needs to check who may read a file: its permission bits, its
// text, and the usual umask for the length of a test.
#include <sys/types.h>

#include <filesystem>
#include <string>

namespace velmora::testing {

// The permission bits (with set-id and sticky) of what path names; 0xFFFF
// when it cannot be examined.
unsigned modeOf(const std::filesystem::path& path);

// The whole content of a file; empty when it cannot be read.
std::string fileText(const std::filesystem::path& path);

// The umask most desktops run with (022), which leaves new folders 0755 and
// new files 0644 unless the code asks for less; restored afterwards.
class UsualUmask {
 public:
  UsualUmask();
  ~UsualUmask();
  UsualUmask(const UsualUmask&) = delete;
  UsualUmask& operator=(const UsualUmask&) = delete;

 private:
  mode_t old_;
};

}  // namespace velmora::testing
