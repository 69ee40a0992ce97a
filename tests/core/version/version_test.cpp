/*
 * Checks how the product version is read from a manifest's JSON text and how it is shortened for
 * display.
 */
#include "core/version/version.hpp"

#include <gtest/gtest.h>

namespace velmora::core {
namespace {

TEST(Version, ManifestVersionOrZero) {
  struct Case {
    const char* manifest;
    const char* full;
  };
  // Broken JSON, a wrong type and an empty version all fall back to 0.0.0 without an error.
  const Case cases[] = {
      {R"({"info":{"productVersion":"2.2.5.0"}})", "2.2.5.0"},
      {R"({"info":{"productVersion":""}})", "0.0.0"},
      {R"({"info":{}})", "0.0.0"},
      {R"({"info":"x"})", "0.0.0"},
      {R"({"info":{"productVersion":7}})", "0.0.0"},
      {"not json", "0.0.0"},
      {"", "0.0.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(readManifestVersion(c.manifest), c.full) << c.manifest;
}

TEST(Version, DisplayVersionCutsOneTrailingZero) {
  struct Case {
    const char* full;
    const char* display;
  };
  // Only a final ".0" is cut, and only once: 0.0.0 gives 0.0, while 2.10 stays whole because its
  // last part is 10.
  const Case cases[] = {{"2.2.5.0", "2.2.5"}, {"1.0.0", "1.0"}, {"2.10", "2.10"},
                        {"0.0.0", "0.0"},     {".0", ""},       {"0", "0"}};
  for (const auto& c : cases) EXPECT_EQ(displayVersionOf(c.full), c.display) << c.full;
}

}  // namespace
}  // namespace velmora::core
