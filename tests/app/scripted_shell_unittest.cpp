// The test host's scripted shell as its script file sets it up: the folder
// dialogs' answers, one for every title or one per title.
#include "app/scripted_shell.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace velmora::app {
namespace {

namespace fs = std::filesystem;

// A shell script file in a temporary folder of its own, removed together with the folder when the
// object goes. The shell is built from the loaded script, not from the file.
class ScriptFile {
 public:
  explicit ScriptFile(const std::string& text) {
    std::string pattern = (fs::temp_directory_path() / "velmora-shell-XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
    std::ofstream(path()) << text;
  }
  ~ScriptFile() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string path() const { return (dir_ / "shell.json").string(); }

 private:
  fs::path dir_;
};

TEST(ScriptedShellScript, FolderDialogsAnswerOnceForAllTitlesOrPerTitle) {
  struct Case {
    std::string name;
    std::string script;
    // The answers to "选择保存目录", "选择视频文件夹" and "另一个标题".
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"no answer: every dialog is cancelled", R"({})", {"", "", ""}},
      {"one folder for every title",
       R"({"pickDirectory":"/home/u/视频"})",
       {"/home/u/视频", "/home/u/视频", "/home/u/视频"}},
      {"per title; a title not named is cancelled",
       R"({"pickDirectory":{"选择保存目录":"/out","选择视频文件夹":"/in/树"}})",
       {"/out", "/in/树", ""}},
      {"per title, one of them only",
       R"({"pickDirectory":{"选择视频文件夹":"/in"}})",
       {"", "/in", ""}},
      {"an empty table cancels every dialog", R"({"pickDirectory":{}})", {"", "", ""}},
  };
  const std::vector<std::string> titles{"选择保存目录", "选择视频文件夹", "另一个标题"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptFile file(c.script);
    auto script = loadShellScript(file.path());
    ASSERT_TRUE(script) << script.error().message();
    ScriptedShell shell(std::move(*script));
    std::vector<std::string> got;
    for (const auto& title : titles) {
      // A cancelled dialog is a success with an empty string, not an error, which is why the
      // answer is asserted before its value is compared.
      auto answer = shell.pickDirectory(title, "");
      ASSERT_TRUE(answer) << answer.error().message();
      got.push_back(*answer);
    }
    EXPECT_EQ(got, c.want);
    // The shell records each title it was asked for, in order, including those that were
    // cancelled.
    EXPECT_EQ(shell.pickerTitles(), titles);
  }
}

TEST(ScriptedShellScript, AFailingPickerFailsEveryTitleAndBadScriptsAreRefused) {
  // The script has both an answer for this title and an error, and the error wins.
  ScriptFile failing(R"({"pickDirectory":{"选择保存目录":"/out"},"pickError":"picker broke"})");
  auto script = loadShellScript(failing.path());
  ASSERT_TRUE(script);
  ScriptedShell shell(std::move(*script));
  auto answer = shell.pickDirectory("选择保存目录", "");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message(), "picker broke");

  // Each is refused when loaded, before any dialog is asked for: a number or a list in place of
  // the folder, a number as one title's folder, a list as the whole script, and text that is not
  // JSON.
  for (const std::string bad : {R"({"pickDirectory":5})", R"({"pickDirectory":["/a"]})",
                                R"({"pickDirectory":{"选择保存目录":5}})", R"([])", "not json"}) {
    SCOPED_TRACE(bad);
    ScriptFile file(bad);
    EXPECT_FALSE(loadShellScript(file.path()));
  }
  // A file that does not exist is reported as an error too, not taken as an empty script.
  EXPECT_FALSE(loadShellScript("/nonexistent/velmora/shell.json"));
}

}  // namespace
}  // namespace velmora::app
