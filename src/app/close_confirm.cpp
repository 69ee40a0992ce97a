/*
 * Decides whether a close request goes through: a confirmed quit passes at once, and other
 * requests are counted and may put the question to the user.
 */
#include "app/close_confirm.hpp"

#include "core/logging/log.hpp"

namespace velmora::app {

namespace {
constexpr int64_t kAskedCloseRequests = 4;
}  // namespace

Question quitQuestion() {
  return Question{kQuitTitle, kQuitMessage, {kQuitButton, kStayButton}, kStayButton};
}

core::Result<std::string> quitConfirmDialog(Shell& shell) {
  return shell.askQuestion(quitQuestion());
}

bool beforeClose(App& app) {
  if (app.quitConfirmed.load()) return false;
  // fetch_add returns the old count: the fourth request gives 3 + 1 = 4 and still asks, the fifth
  // gives 5 and closes.
  if (app.closeAttempts.fetch_add(1) + 1 > kAskedCloseRequests) return false;
  Shell* shell = app.ctx.load();
  if (!shell) return true;
  auto answer = quitConfirmDialog(*shell);
  if (!answer) {
    core::Logf("[shell] 退出确认对话框失败: {}", answer.error());
    return true;
  }
  return !(*answer == kQuitButton || *answer == "Yes");
}

void shellWindowClose(App& app) {
  // Stored before quit, so a close hook run by quit already sees it.
  app.quitConfirmed.store(true);
  if (Shell* shell = app.ctx.load()) shell->quit();
}

}  // namespace velmora::app
