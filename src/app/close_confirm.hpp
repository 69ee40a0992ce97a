#pragma once
// Asking before the window closes. The question is skipped when the pages
// asked to quit themselves, and from the fifth close request of a run on.
#include <string>

#include "app/app_state.hpp"
#include "app/shell.hpp"
#include "core/errors/error.hpp"

namespace velmora::app {

inline constexpr const char* kQuitTitle = "Velmora";
inline constexpr const char* kQuitMessage = "确认退出Velmora？";
inline constexpr const char* kQuitButton = "退出";
inline constexpr const char* kStayButton = "取消";

// The quit question: title, message, "退出" and "取消" with "取消" the default.
Question quitQuestion();

// Shows the quit question and returns the chosen button's text.
core::Result<std::string> quitConfirmDialog(Shell& shell);

// The window's before-close hook: true keeps the window open, false lets it
// close. Runs on the window thread, or on an HTTP thread when a method quits.
bool beforeClose(App& app);

// ShellWindowClose: marks the quit as confirmed and asks the window to close.
void shellWindowClose(App& app);

}  // namespace velmora::app
