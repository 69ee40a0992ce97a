#pragma once
// Looking at the X display the tests run on: window properties through
// Debian's x11-utils, and a screenshot of the whole screen.
#include <chrono>
#include <optional>
#include <string>

namespace velmora::testing {

// xprop's output for the window with this exact title; nothing when no
// such window exists.
std::optional<std::string> windowProperties(const std::string& title);
// The names of every window on the display (xwininfo -root -tree).
std::string windowTree();
struct Area {
  int x = 0, y = 0, width = 0, height = 0;
};
// Saves the screen as a PNG file; false when it cannot. With inkIn given,
// saves only once something dark (text) shows inside that area, taking a
// new picture each time the screen may have changed, up to limit.
bool saveScreenshot(const std::string& pngPath, std::optional<Area> inkIn = std::nullopt,
                    std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace velmora::testing
