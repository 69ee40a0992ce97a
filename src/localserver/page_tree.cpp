/*
 * Builds an in-memory tree of page files looked up by relative path. Adding a file computes its
 * etag once and records its parent folders, which isDir and subtree rely on. The entries hold
 * views of the bytes, so the strings in owned_ are shared with a subtree.
 */
#include "localserver/page_tree.hpp"

#include <fmt/format.h>
#include <openssl/sha.h>

namespace velmora::localserver {

namespace {

std::string etagOf(std::string_view data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  std::string hex;
  for (int i = 0; i < 12; ++i) hex += fmt::format("{:02x}", digest[i]);
  return "\"" + hex + "\"";
}

}  // namespace

void PageTree::add(std::string path, std::string_view data, std::time_t modTime) {
  // "assets/js/app.js" records the folders "assets" and "assets/js".
  for (size_t pos = path.find('/'); pos != std::string::npos; pos = path.find('/', pos + 1))
    dirs_.insert(path.substr(0, pos));
  files_[std::move(path)] = PageFile{data, etagOf(data), modTime};
}

void PageTree::addOwned(std::string path, std::string data, std::time_t modTime) {
  // Map nodes stay put as others are added, so the view taken of this string stays valid.
  auto& slot = (*owned_)[path];
  slot = std::move(data);
  add(std::move(path), slot, modTime);
}

const PageFile* PageTree::file(std::string_view path) const {
  auto it = files_.find(path);
  return it == files_.end() ? nullptr : &it->second;
}

bool PageTree::isDir(std::string_view path) const {
  return dirs_.find(path) != dirs_.end();
}

std::optional<PageTree> PageTree::subtree(std::string_view prefix) const {
  if (!isDir(prefix)) return std::nullopt;
  PageTree out;
  out.owned_ = owned_;
  // The slash keeps the prefix "assets" from matching "assets2/app.js".
  std::string p = std::string(prefix) + "/";
  for (const auto& [path, f] : files_) {
    if (path.rfind(p, 0) != 0) continue;
    std::string rel = path.substr(p.size());
    for (size_t pos = rel.find('/'); pos != std::string::npos; pos = rel.find('/', pos + 1))
      out.dirs_.insert(rel.substr(0, pos));
    out.files_[rel] = f;
  }
  return out;
}

}  // namespace velmora::localserver
