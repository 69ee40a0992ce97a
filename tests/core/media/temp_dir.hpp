/*
 * Creates a uniquely named folder under /tmp and deletes it with all its contents when the object
 * is destroyed, while write() puts a file into it and returns the path.
 */
#pragma once
// A fresh folder for one test, removed when it ends.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace velmora::testing {

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/velmora-media-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

  std::filesystem::path write(const std::string& name, const std::string& bytes) const {
    // Going through u8string makes the path read the name as UTF-8.
    auto p = path_ / std::filesystem::path(std::u8string(name.begin(), name.end()));
    std::ofstream(p, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return p;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace velmora::testing
