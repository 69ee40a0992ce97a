#include "app/embedded_tree.hpp"

#include <ctime>

#include "app/embedded_files.hpp"

namespace velmora::app {

namespace {
// Pages change only with the executable, so its start time serves as their date.
const std::time_t kLoadedAt = std::time(nullptr);
}  // namespace

localserver::PageTree embeddedTree() {
  localserver::PageTree tree;
  for (const auto& f : embeddedFiles()) tree.add(std::string(f.path), f.data, kLoadedAt);
  return tree;
}

std::string_view embeddedManifest() {
  for (const auto& f : embeddedFiles())
    if (f.path == "manifest.json") return f.data;
  return {};
}

}  // namespace velmora::app
