// The window title from the manifest's product version.
#include <gtest/gtest.h>

#include "app/embedded_tree.hpp"
#include "app/window_settings.hpp"
#include "core/version/version.hpp"

namespace velmora::app {
namespace {

// Just one final ".0" goes: "1.0.0" becomes "1.0", not "1", and "2.10" keeps its zero because that
// belongs to the number 10. A version that is missing, empty or not a string, like a manifest that
// does not parse, shows as "v0.0".
TEST(WindowTitle, FollowsTheManifestVersionWithOneTrailingZeroCut) {
  struct Case {
    const char* manifest;
    const char* title;
  };
  const Case cases[] = {
      {R"({"info":{"productVersion":"2.2.5.0"}})", "Velmora v2.2.5"},
      {R"({"info":{"productVersion":"1.0.0"}})", "Velmora v1.0"},
      {R"({"info":{"productVersion":"2.10"}})", "Velmora v2.10"},
      {R"({"info":{"productVersion":"3.0"}})", "Velmora v3"},
      {R"({"info":{"productVersion":""}})", "Velmora v0.0"},
      {R"({"info":{"productName":"Velmora"}})", "Velmora v0.0"},
      {R"({"info":{"productVersion":7}})", "Velmora v0.0"},
      {R"({"name":"velmora"})", "Velmora v0.0"},
      {"not json", "Velmora v0.0"},
      {"", "Velmora v0.0"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(windowTitle(core::displayVersionOf(core::readManifestVersion(c.manifest))), c.title)
        << c.manifest;
}

// Pins the embedded manifest to this release, so a version bump must change the expected title
// too. The empty check comes first because an empty manifest would otherwise show up only as
// "v0.0".
TEST(WindowTitle, ThisReleaseIsVelmoraV225) {
  std::string_view manifest = embeddedManifest();
  ASSERT_FALSE(manifest.empty());
  EXPECT_EQ(windowTitle(core::displayVersionOf(core::readManifestVersion(manifest))),
            "Velmora v2.2.5");
}

}  // namespace
}  // namespace velmora::app
