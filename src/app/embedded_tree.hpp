#pragma once
// The files built into the executable, as a page tree and a manifest text.
#include <optional>
#include <string_view>

#include "localserver/page_tree.hpp"

namespace velmora::app {

// Every embedded file, rooted like the source tree ("frontend/dist/...").
localserver::PageTree embeddedTree();
// The embedded project manifest; empty when it is missing.
std::string_view embeddedManifest();

}  // namespace velmora::app
