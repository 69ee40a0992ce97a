#pragma once
// What the host's window offers the shell methods: dialogs, clipboard,
// browser, quit, centre. The desktop window implements it with the toolkit;
// the test host with scripted answers. Calls may come from any thread.
#include <string>
#include <vector>

#include "core/errors/error.hpp"

namespace velmora::app {

struct FileFilter {
  std::string displayName;
  std::vector<std::string> patterns;  // "*.mp4", ...
};

struct Question {
  std::string title;
  std::string message;
  std::vector<std::string> buttons;  // in display order
  std::string defaultButton;
};

class Shell {
 public:
  virtual ~Shell() = default;

  // The chosen folder; empty when cancelled. The picker opens in startFolder
  // when it is an existing folder (the desktop's own choice otherwise).
  virtual core::Result<std::string> pickDirectory(const std::string& title,
                                                  const std::string& startFolder) = 0;
  // The chosen files in the picker's order; empty when cancelled.
  virtual core::Result<std::vector<std::string>> pickFiles(
      const std::string& title, const std::vector<FileFilter>& filters) = 0;
  virtual core::Result<std::string> clipboardRead() = 0;
  virtual core::Status clipboardWrite(const std::string& text) = 0;
  // Hands url to the default browser; a failure to start it is only logged.
  virtual void openExternal(const std::string& url) = 0;
  // Shows a question and waits; returns the chosen button's text (the
  // default button's text when the dialog is dismissed).
  virtual core::Result<std::string> askQuestion(const Question& question) = 0;
  // The path chosen in a save dialog that suggests suggestedName and has the
  // user confirm replacing an existing file; empty when cancelled.
  virtual core::Result<std::string> pickSaveFile(const std::string& title,
                                                 const std::string& suggestedName) = 0;
  // Shows a desktop notification. It never fails the caller: a desktop
  // without a notification service only costs a line in the log.
  virtual void notify(const std::string& title, const std::string& body) = 0;
  // Asks the window to close; the window's before-close hook still decides.
  // Does not wait for the window.
  virtual void quit() = 0;
  virtual void centre() = 0;
};

}  // namespace velmora::app
