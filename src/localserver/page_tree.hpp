#pragma once
// A read-only tree of page files held in memory (the pages built into the
// executable, or a tree made by a test).
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace velmora::localserver {

struct PageFile {
  std::string_view data;
  std::string etag;  // strong validator derived from the content
  std::time_t modTime = 0;
};

class PageTree {
 public:
  // Adds a file; path is relative ("index.html", "assets/app.js"). The bytes
  // must outlive the tree unless owned is set.
  void add(std::string path, std::string_view data, std::time_t modTime);
  void addOwned(std::string path, std::string data, std::time_t modTime);

  const PageFile* file(std::string_view path) const;
  bool isDir(std::string_view path) const;
  // The files under prefix/, re-rooted; nothing when no such folder exists.
  std::optional<PageTree> subtree(std::string_view prefix) const;
  bool empty() const { return files_.empty(); }

 private:
  std::map<std::string, PageFile, std::less<>> files_;
  std::set<std::string, std::less<>> dirs_;
  std::shared_ptr<std::map<std::string, std::string>> owned_ =
      std::make_shared<std::map<std::string, std::string>>();
};

}  // namespace velmora::localserver
