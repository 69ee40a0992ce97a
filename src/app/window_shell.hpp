/*
 * Ties the Shell interface to one platform window, so callers holding a Shell need not know the
 * window type; its own state is just a flag that limits repeated log lines.
 */
#pragma once
// The shell operations of the desktop window, through the platform layer.
#include <atomic>

#include "app/shell.hpp"
#include "platform/window.hpp"

namespace velmora::app {

class WindowShell : public Shell {
 public:
  // The window is borrowed, not owned: it must outlive this object.
  explicit WindowShell(platform::Window& window) : window_(window) {}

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

 private:
  platform::Window& window_;
  // Goes from false to true at the first failed notification and stays so for the object's
  // lifetime.
  std::atomic<bool> notifyFailureLogged_{false};
};

}  // namespace velmora::app
