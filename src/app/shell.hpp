#pragma once
// What the host's window offers the shell methods: dialogs, clipboard,
// browser, quit. The desktop window implements it with the toolkit; the test
// host with scripted answers. Calls may come from any thread.
#include <optional>
#include <string>
#include <vector>

namespace velmora::app {

struct FileFilter {
  std::string displayName;
  std::vector<std::string> patterns;  // "*.mp4", ...
};

class Shell {
 public:
  virtual ~Shell() = default;

  // The chosen folder; empty when cancelled.
  virtual std::string pickDirectory(const std::string& title) = 0;
  // The chosen files; empty when cancelled.
  virtual std::vector<std::string> pickFiles(const std::string& title,
                                             const std::vector<FileFilter>& filters) = 0;
  virtual std::string clipboardRead() = 0;
  virtual void clipboardWrite(const std::string& text) = 0;
  virtual void openExternal(const std::string& url) = 0;
  // Shows a question with the given buttons; returns the chosen button's text
  // (the default button's text when the dialog is dismissed).
  virtual std::string askQuestion(const std::string& title, const std::string& message,
                                  const std::vector<std::string>& buttons,
                                  const std::string& defaultButton) = 0;
  virtual void quit() = 0;
  virtual void centre() = 0;
};

}  // namespace velmora::app
