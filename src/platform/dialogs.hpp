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

// Where a chooser opens: startFolder when it names an existing folder, else
// the desktop's download folder, else the home folder. A chooser without a
// folder of its own shows recent files, where nothing can be chosen and a
// typed path does nothing.
std::string chooserStartFolder(const std::string& startFolder);

// The chosen folder; "" when cancelled. Opens in chooserStartFolder(startFolder).
core::Result<std::string> pickFolder(Window& owner, const std::string& title,
                                     const std::string& startFolder = {});
// The chosen files in the picker's order; empty when cancelled.
core::Result<std::vector<std::string>> pickFiles(Window& owner, const std::string& title,
                                                 const std::vector<PickerFilter>& filters,
                                                 const std::string& startFolder = {});
// A save dialog suggesting suggestedName in chooserStartFolder(startFolder);
// replacing an existing file needs the user's confirmation in the dialog.
// The chosen path; "" when cancelled.
core::Result<std::string> pickSaveFile(Window& owner, const std::string& title,
                                       const std::string& suggestedName,
                                       const std::string& startFolder = {});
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

// Makes the toolkit's own texts (the file chooser's labels, the question's
// buttons it adds itself) speak the pages' language: when the environment's
// message locale is not already Chinese and `locale` is installed, the
// process takes it for messages and characters. Call before the window
// starts. True when the locale was taken.
bool useDialogLocale(const std::string& locale);

// Hands url to the desktop's default handler (the browser for http and https).
core::Status openURL(const std::string& url);

}  // namespace velmora::platform
