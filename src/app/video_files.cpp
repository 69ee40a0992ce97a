#include "app/video_files.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <unordered_set>

#include "localserver/http_message.hpp"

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

std::optional<std::string> fileURIToPath(std::string_view uri) {
  constexpr std::string_view kScheme = "file://";
  if (uri.size() < kScheme.size() || lowerASCII(uri.substr(0, kScheme.size())) != kScheme)
    return std::nullopt;
  std::string_view rest = uri.substr(kScheme.size());
  size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view host = rest.substr(0, slash);
  if (!host.empty() && lowerASCII(host) != "localhost") return std::nullopt;
  std::string_view path = rest.substr(slash);
  // A URI ends at its query or fragment; a file name holding '?' or '#' arrives escaped.
  path = path.substr(0, path.find_first_of("?#"));

  auto decoded = localserver::percentDecode(path);
  // An escaped NUL would cut the path short wherever it is handed to the system.
  if (!decoded || decoded->find('\0') != std::string::npos) return std::nullopt;
  return decoded;
}

std::vector<std::string> droppedVideoPaths(const std::vector<std::string>& uris) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  auto add = [&](std::string p) {
    if (seen.insert(p).second) out.push_back(std::move(p));
  };
  for (const auto& uri : uris) {
    auto path = fileURIToPath(uri);
    if (!path) continue;
    std::error_code ec;
    // A dropped link counts as what it points to; links inside a folder are left alone.
    auto st = fs::status(*path, ec);
    if (ec) continue;
    if (st.type() == fs::file_type::directory) {
      for (auto& v : collectVideoFiles(*path)) add(std::move(v));
    } else if (st.type() == fs::file_type::regular &&
               isVideoFileName(fs::path(*path).filename().string())) {
      add(std::move(*path));
    }
  }
  return out;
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
