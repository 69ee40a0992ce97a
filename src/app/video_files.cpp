#include "app/video_files.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace velmora::app {

namespace fs = std::filesystem;

namespace {

std::string lowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

void walk(const fs::path& dir, std::vector<std::string>& out) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  std::vector<std::string> names;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    fs::path entry = dir / name;
    auto st = fs::symlink_status(entry, ec);
    if (ec) continue;
    if (st.type() == fs::file_type::directory) {
      walk(entry, out);
    } else if (isVideoFileName(name)) {
      out.push_back(entry.string());
    }
  }
}

}  // namespace

bool isVideoFileName(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string ext = lowerASCII(name.substr(dot));
  return ext == ".mp4" || ext == ".mov" || ext == ".mkv";
}

std::vector<std::string> collectVideoFiles(const std::string& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  // The chosen folder itself may be a link to a folder; only links inside are left alone.
  if (!fs::is_directory(folder, ec)) return out;
  walk(fs::path(folder), out);
  return out;
}

}  // namespace velmora::app
