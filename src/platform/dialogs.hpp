#pragma once
// The desktop's own dialogs, clipboard and browser. Dialogs and clipboard
// may be called from any thread: the work runs on the toolkit's main thread
// and the caller waits for the answer.
#include <string>
#include <vector>

#include "core/errors/error.hpp"
#include "platform/window.hpp"

namespace velmora::platform {

struct PickerFilter {
  std::string name;
  std::vector<std::string> patterns;  // "*.mp4"
};

// The chosen folder; "" when cancelled.
core::Result<std::string> pickFolder(Window& owner, const std::string& title);
// The chosen files in the picker's order; empty when cancelled.
core::Result<std::vector<std::string>> pickFiles(Window& owner, const std::string& title,
                                                 const std::vector<PickerFilter>& filters);
core::Result<std::string> readClipboardText(Window& owner);
core::Status writeClipboardText(Window& owner, const std::string& text);

struct QuestionDialog {
  std::string title;
  std::string message;
  std::vector<std::string> buttons;
  std::string defaultButton;
};
// A modal question with the named buttons; returns the chosen button's text,
// or the default button's when the dialog is dismissed.
core::Result<std::string> askQuestion(Window& owner, const QuestionDialog& question);

// Hands url to the desktop's default handler (the browser for http and https).
core::Status openURL(const std::string& url);

}  // namespace velmora::platform
