#include "app/window_shell.hpp"

#include "core/logging/log.hpp"
#include "platform/dialogs.hpp"

namespace velmora::app {

core::Result<std::string> WindowShell::pickDirectory(const std::string& title,
                                                     const std::string& startFolder) {
  return platform::pickFolder(window_, title, startFolder);
}

core::Result<std::vector<std::string>> WindowShell::pickFiles(
    const std::string& title, const std::vector<FileFilter>& filters) {
  std::vector<platform::PickerFilter> pf;
  for (const auto& f : filters) pf.push_back({f.displayName, f.patterns});
  return platform::pickFiles(window_, title, pf);
}

core::Result<std::string> WindowShell::clipboardRead() {
  return platform::readClipboardText(window_);
}

core::Status WindowShell::clipboardWrite(const std::string& text) {
  return platform::writeClipboardText(window_, text);
}

void WindowShell::openExternal(const std::string& url) {
  if (auto st = platform::openURL(url); !st) core::Logf("[shell] 打开浏览器失败: {}", st.error());
}

core::Result<std::string> WindowShell::askQuestion(const Question& q) {
  return platform::askQuestion(window_, {q.title, q.message, q.buttons, q.defaultButton});
}

void WindowShell::quit() {
  window_.requestClose();
}

void WindowShell::centre() {
  window_.centre();
}

}  // namespace velmora::app
