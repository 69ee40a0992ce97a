#pragma once
// A shell that answers from a script instead of asking a person. The test
// host uses it, and it records what was asked so tests can check it. Its
// "window" closes like the real one: through the before-close hook.
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/shell.hpp"
#include "core/errors/error.hpp"

namespace velmora::app {

struct ShellScript {
  // The folder every folder dialog answers with, unless pickedDirectoryByTitle is set: then the
  // dialog's title picks the answer, and a title it does not name plays a cancelled dialog ("").
  std::string pickedDirectory;
  std::map<std::string, std::string> pickedDirectoryByTitle;
  std::vector<std::string> pickedFiles;
  std::string clipboard;
  std::string questionAnswer = "Yes";
  // The path the save dialog answers with ("" plays a cancelled dialog).
  std::string saveFile;
  // Non-empty: the named operation fails with this text.
  std::string pickError;
  std::string clipboardError;
  std::string questionError;
  // False plays a desktop without a secret service.
  bool secretService = true;
};

// Reads {"pickDirectory": "..." or {"<dialog title>": "...", ...}, "pickFiles": [...],
// "clipboard": "...", "questionAnswer": "...", "saveFile": "...", "pickError": "...",
// "clipboardError": "...", "questionError": "...", "secretService": true};
// every member is optional.
core::Result<ShellScript> loadShellScript(const std::string& path);

class ScriptedShell : public Shell {
 public:
  explicit ScriptedShell(ShellScript script) : script_(std::move(script)) {}

  // The window's hooks: beforeClose returns true to keep the window open;
  // onClosed runs once the window has closed.
  void setBeforeClose(std::function<bool()> beforeClose);
  void setOnClosed(std::function<void()> onClosed);
  // The user clicks the window's close button. Returns true when it closed.
  bool userCloses();
  // The answer of every later question.
  void setQuestionAnswer(std::string answer);
  // Runs for every notification (the test host prints it).
  void setOnNotify(std::function<void(const std::string& title, const std::string& body)> onNotify);

  core::Result<std::string> pickDirectory(const std::string& title,
                                          const std::string& startFolder) override;
  core::Result<std::vector<std::string>> pickFiles(const std::string& title,
                                                   const std::vector<FileFilter>& filters) override;
  core::Result<std::string> clipboardRead() override;
  core::Status clipboardWrite(const std::string& text) override;
  void openExternal(const std::string& url) override;
  core::Result<std::string> askQuestion(const Question& question) override;
  core::Result<std::string> pickSaveFile(const std::string& title,
                                         const std::string& suggestedName) override;
  void notify(const std::string& title, const std::string& body) override;
  void quit() override;
  void centre() override;

  std::vector<std::string> openedURLs() const;
  std::vector<Question> questionsAsked() const;
  std::vector<std::string> pickerTitles() const;
  // The start folder each folder picker was asked to open in.
  std::vector<std::string> pickerStartFolders() const;
  std::vector<std::vector<FileFilter>> pickerFilters() const;
  std::string clipboard() const;
  bool closed() const;
  // {title, suggested name} of every save dialog.
  std::vector<std::pair<std::string, std::string>> saveDialogs() const;
  // {title, body} of every notification.
  std::vector<std::pair<std::string, std::string>> notifications() const;

 private:
  bool closeThroughHook();

  mutable std::mutex mu_;
  ShellScript script_;
  std::function<bool()> beforeClose_;
  std::function<void()> onClosed_;
  std::function<void(const std::string&, const std::string&)> onNotify_;
  std::vector<std::pair<std::string, std::string>> saveDialogs_;
  std::vector<std::pair<std::string, std::string>> notifications_;
  std::vector<std::string> opened_;
  std::vector<Question> questions_;
  std::vector<std::string> pickerTitles_;
  std::vector<std::string> pickerStartFolders_;
  std::vector<std::vector<FileFilter>> pickerFilters_;
  bool closed_ = false;
};

}  // namespace velmora::app
