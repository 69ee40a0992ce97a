#pragma once
// The application window's fixed settings.
#include <string>
#include <string_view>

namespace velmora::app {

inline constexpr int kWindowWidth = 1300;
inline constexpr int kWindowHeight = 731;
inline constexpr const char* kApplicationId = "velmora";
// The pages are Chinese; the toolkit's own dialog texts follow this locale
// when it is installed (scripts/setup.sh generates it).
inline constexpr const char* kDialogLocale = "zh_CN.UTF-8";

// "Velmora v" followed by the display version.
inline std::string windowTitle(std::string_view displayVersion) {
  return "Velmora v" + std::string(displayVersion);
}

}  // namespace velmora::app
