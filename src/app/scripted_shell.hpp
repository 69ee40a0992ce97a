#pragma once
// A shell that answers from a script instead of asking a person. The test
// host uses it, and records what was asked so tests can check it.
#include <mutex>
#include <string>
#include <vector>

#include "app/shell.hpp"
#include "core/errors/error.hpp"

namespace velmora::app {

struct ShellScript {
  std::string pickedDirectory;
  std::vector<std::string> pickedFiles;
  std::string clipboard;
  std::string questionAnswer = "Yes";
};

// Reads {"pickDirectory": "...", "pickFiles": [...], "clipboard": "...",
// "questionAnswer": "..."}; every member is optional.
core::Result<ShellScript> loadShellScript(const std::string& path);

class ScriptedShell : public Shell {
 public:
  explicit ScriptedShell(ShellScript script) : script_(std::move(script)) {}

  std::string pickDirectory(const std::string& title) override;
  std::vector<std::string> pickFiles(const std::string& title,
                                     const std::vector<FileFilter>& filters) override;
  std::string clipboardRead() override;
  void clipboardWrite(const std::string& text) override;
  void openExternal(const std::string& url) override;
  std::string askQuestion(const std::string& title, const std::string& message,
                          const std::vector<std::string>& buttons,
                          const std::string& defaultButton) override;
  void quit() override;
  void centre() override;

  std::vector<std::string> openedURLs() const;
  std::vector<std::string> questionsAsked() const;
  bool quitRequested() const;

 private:
  mutable std::mutex mu_;
  ShellScript script_;
  std::vector<std::string> opened_;
  std::vector<std::string> questions_;
  bool quit_ = false;
};

}  // namespace velmora::app
