/*
 * Reads a file's permission bits and text for assertions, and sets the process umask for as long
 * as a guard object lives.
 */
#include "support/file_modes.hpp"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace velmora::testing {

unsigned modeOf(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0xFFFF;
  // The mask drops the file type: a regular file's 0100644 becomes 0644.
  return st.st_mode & 07777;
}

std::string fileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

UsualUmask::UsualUmask() : old_(::umask(022)) {}

UsualUmask::~UsualUmask() {
  ::umask(old_);
}

}  // namespace velmora::testing
