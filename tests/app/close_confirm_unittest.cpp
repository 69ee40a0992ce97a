// Asking before the window closes, with a scripted shell in place of the window.
#include "app/close_confirm.hpp"

#include <gtest/gtest.h>

#include "app/scripted_shell.hpp"
#include "app/shell_routes.hpp"

namespace velmora::app {
namespace {

// An app and its scripted shell joined as in the running program: a user's close request goes
// through beforeClose, where true means the window stays open. The callback captures this, so a
// Window must stay where it was built.
struct Window {
  App app;
  ScriptedShell shell{ShellScript{}};
  localserver::MethodTable methods;

  explicit Window(std::string answer) {
    shell.setQuestionAnswer(std::move(answer));
    shell.setBeforeClose([this] { return beforeClose(app); });
    app.ctx.store(&shell);
    methods = shellRoutes(app);
  }
};

TEST(CloseConfirmation, TheAnswerDecidesOnTheFirstRequest) {
  struct Case {
    std::string answer;
    bool closes;
  };
  // Only the exact answers "Yes" and "退出" close the window. An empty answer, or "yes" in lower
  // case, counts as a refusal.
  const Case cases[] = {{"Yes", true},   {"退出", true}, {"No", false},
                        {"取消", false}, {"", false},    {"yes", false}};
  for (const auto& c : cases) {
    Window w(c.answer);
    EXPECT_EQ(w.shell.userCloses(), c.closes) << c.answer;
    EXPECT_EQ(w.shell.closed(), c.closes) << c.answer;
    EXPECT_EQ(w.app.closeAttempts.load(), 1) << c.answer;
    EXPECT_EQ(w.shell.questionsAsked().size(), 1u) << c.answer;
  }
}

TEST(CloseConfirmation, TheQuestionNamesItsButtonsWithCancelAsDefault) {
  Window w("No");
  w.shell.userCloses();
  auto asked = w.shell.questionsAsked();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].title, "Velmora");
  EXPECT_EQ(asked[0].message, "确认退出Velmora？");
  EXPECT_EQ(asked[0].buttons, (std::vector<std::string>{"退出", "取消"}));
  EXPECT_EQ(asked[0].defaultButton, "取消");
}

// closeAttempts goes up with each request, refused or not. Requests 1 to 4 ask and are refused;
// the fifth closes without asking, which leaves 4 questions against 5 attempts.
TEST(CloseConfirmation, FifthRequestClosesWithoutAskingAfterFourRefusals) {
  Window w("No");
  for (int i = 1; i <= 4; ++i) {
    EXPECT_FALSE(w.shell.userCloses()) << i;
    EXPECT_EQ(w.app.closeAttempts.load(), i);
  }
  EXPECT_TRUE(w.shell.userCloses());
  EXPECT_EQ(w.shell.questionsAsked().size(), 4u);
  EXPECT_EQ(w.app.closeAttempts.load(), 5);
}

// Calls beforeClose directly, so the count can run on past the point where a window would have
// closed: four calls return true, three return false, and the counter ends at 4 + 3 = 7.
TEST(CloseConfirmation, LaterRequestsNeverAskAgainWhateverWasAnswered) {
  App app;
  ScriptedShell shell{ShellScript{}};
  shell.setQuestionAnswer("No");
  app.ctx.store(&shell);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(beforeClose(app));
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(beforeClose(app));
  EXPECT_EQ(shell.questionsAsked().size(), 4u);
  EXPECT_EQ(app.closeAttempts.load(), 7);
}

// An error from the dialog is treated like a refusal, and the request still counts as an attempt.
TEST(CloseConfirmation, AFailingQuestionKeepsTheWindowOpen) {
  ShellScript script;
  script.questionError = "dialog failed";
  App app;
  ScriptedShell shell{script};
  app.ctx.store(&shell);
  EXPECT_TRUE(beforeClose(app));
  EXPECT_EQ(app.closeAttempts.load(), 1);
}

// Run with no refusal and with two before it, to show that the route leaves both counts as they
// were: after two refusals there are still 2 questions and 2 attempts.
TEST(CloseConfirmation, ShellWindowCloseClosesWithoutAQuestion) {
  for (int refusalsBefore : {0, 2}) {
    Window w("No");
    for (int i = 0; i < refusalsBefore; ++i) ASSERT_FALSE(w.shell.userCloses());
    auto reply = w.methods.at("ShellWindowClose")("");
    ASSERT_TRUE(reply.has_value());
    EXPECT_TRUE(reply->is_null());
    EXPECT_TRUE(w.shell.closed()) << refusalsBefore;
    EXPECT_TRUE(w.app.quitConfirmed.load());
    EXPECT_EQ(w.shell.questionsAsked().size(), static_cast<size_t>(refusalsBefore));
    // The confirmed quit does not count as a close attempt.
    EXPECT_EQ(w.app.closeAttempts.load(), refusalsBefore);
  }
}

TEST(CloseConfirmation, BeforeCloseLetsAConfirmedQuitThroughWithoutCounting) {
  App app;
  ScriptedShell shell{ShellScript{}};
  app.ctx.store(&shell);
  app.quitConfirmed.store(true);
  EXPECT_FALSE(beforeClose(app));
  EXPECT_EQ(app.closeAttempts.load(), 0);
  EXPECT_TRUE(shell.questionsAsked().empty());
}

}  // namespace
}  // namespace velmora::app
