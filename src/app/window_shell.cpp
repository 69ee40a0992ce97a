/*
 * Passes the shell's operations on to the platform layer, lending it the one window where a call
 * needs it, and hands results and errors back unchanged; operations without a return value can
 * report failure only in the log.
 */
#include "app/window_shell.hpp"

#include "core/logging/log.hpp"
#include "platform/dialogs.hpp"
#include "platform/notify.hpp"

namespace velmora::app {

core::Result<std::string> WindowShell::pickDirectory(const std::string& title,
                                                     const std::string& startFolder) {
  return platform::pickFolder(window_, title, startFolder);
}

core::Result<std::vector<std::string>> WindowShell::pickFiles(
    const std::string& title, const std::vector<FileFilter>& filters) {
  std::vector<platform::PickerFilter> pf;
  // The platform layer has its own filter type, so each entry is copied field by field; no filters
  // gives an empty list.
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

core::Result<std::string> WindowShell::pickSaveFile(const std::string& title,
                                                    const std::string& suggestedName) {
  return platform::pickSaveFile(window_, title, suggestedName);
}

// exchange() returns the earlier value, so of several failing calls, even at the same moment, one
// writes the log line. A later success does not reset the flag.
void WindowShell::notify(const std::string& title, const std::string& body) {
  auto st = platform::sendDesktopNotification({"Velmora", "velmora", title, body});
  // A desktop without a notification service fails every time: once in the log is enough.
  if (!st && !notifyFailureLogged_.exchange(true))
    core::Logf("[shell] 桌面通知失败: {}", st.error());
}

void WindowShell::quit() {
  // Asks the window to close; the process is not ended from here.
  window_.requestClose();
}

void WindowShell::centre() {
  window_.centre();
}

}  // namespace velmora::app
