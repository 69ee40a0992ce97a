#pragma once
// Desktop notifications through the desktop's notification service.
#include <string>

#include "core/errors/error.hpp"

namespace velmora::platform {

struct DesktopNotification {
  std::string appName;
  std::string icon;  // an icon name of the theme, or a file path; may be empty
  std::string title;
  std::string body;  // plain text
};

// Hands the notification to the session's notification service and waits
// (at most a few seconds) for it to take it. No service, no session bus, or a
// refusal is an error; nothing is shown then. The body goes out with "&", "<"
// and ">" as entities, so it shows as the text it is under servers that read
// body markup.
core::Status sendDesktopNotification(const DesktopNotification& n);

}  // namespace velmora::platform
