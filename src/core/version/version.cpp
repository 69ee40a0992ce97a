/*
 * Extracts the product version from a manifest and keeps the full and the shortened version in two
 * process-wide strings. setVersions replaces both without a lock, and the getters hand out
 * references to the strings themselves, so a later call would change what earlier callers see.
 */
#include "core/version/version.hpp"

#include <nlohmann/json.hpp>

namespace velmora::core {

namespace {
std::string gFull = "0.0.0";
std::string gDisplay = "0.0";
}  // namespace

std::string readManifestVersion(std::string_view manifestJson) {
  // With exceptions off, malformed text comes back as a discarded value, which the next line
  // tests.
  auto doc = nlohmann::json::parse(manifestJson, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) return "0.0.0";
  auto info = doc.find("info");
  if (info == doc.end() || !info->is_object()) return "0.0.0";
  auto v = info->find("productVersion");
  if (v == info->end() || !v->is_string() || v->get<std::string>().empty()) return "0.0.0";
  return v->get<std::string>();
}

std::string displayVersionOf(std::string_view full) {
  if (full.size() >= 2 && full.substr(full.size() - 2) == ".0")
    return std::string(full.substr(0, full.size() - 2));
  return std::string(full);
}

void setVersions(std::string full) {
  // The display form is derived first, because the move below takes the text out of full.
  gDisplay = displayVersionOf(full);
  gFull = std::move(full);
}

const std::string& fullVersion() {
  return gFull;
}
const std::string& displayVersion() {
  return gDisplay;
}

}  // namespace velmora::core
