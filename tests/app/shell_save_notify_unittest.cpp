// Saving a text file through the save dialog, and desktop notifications, as
// the pages call them: POST /local/<Method> answered through a scripted shell.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/scripted_shell.hpp"
#include "app/shell_routes.hpp"
#include "support/local_service.hpp"

namespace velmora::app {
namespace {

namespace fs = std::filesystem;

const std::string kToken(64, 'e');

// Runs the shell methods of one App behind a real local service. The script is copied into the
// shell, so a test can reuse or change its own afterwards, and ctx points at that shell until a
// test clears it.
class Host {
 public:
  explicit Host(ShellScript script = {}) : shell(std::move(script)) {
    app.ctx.store(&shell);
    auto o = testing::sampleOptions(kToken);
    o.extra = shellRoutes(app);
    svc = std::make_unique<testing::LocalService>(std::move(o));
  }
  std::string call(const std::string& method, const std::string& body = "") {
    // The token must be the one the service was started with above. Unlike a check on the status,
    // the body alone is compared by the tests, and a lost connection shows up as "<no reply>".
    auto res = svc->client()->Post("/local/" + method, {{"Authorization", "Bearer " + kToken}},
                                   body, "application/json");
    return res ? res->body : "<no reply>";
  }
  // svc comes last so that it is destroyed first and no request can reach an App or shell that is
  // already gone.
  App app;
  ScriptedShell shell;
  std::unique_ptr<testing::LocalService> svc;
};

// A scratch folder that lives as long as the variable. It must not be copied: each copy would
// remove the same folder when it goes.
struct Folder {
  fs::path path;
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "velmora-save-XXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  ~Folder() {
    // The error_code form keeps remove_all from throwing, since an exception leaving a destructor
    // ends the process.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(path)) out.push_back(e.path().filename().string());
    // directory_iterator promises no order, so the names are sorted to make the comparisons
    // stable.
    std::sort(out.begin(), out.end());
    return out;
  }
};

std::string readAll(const fs::path& p) {
  // Binary mode, so the byte order mark and the CRLF line ends are compared as they are on disk.
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The text starts with the UTF-8 byte order mark and has CRLF line ends, non-ASCII words and a
// quoted comma. All of it must reach the file byte for byte.
const std::string kCSV =
    "\xEF\xBB\xBF序号,链接,阶段,原因\r\n1,https://v.douyin.com/x,溯源,\"a,b\"\r\n";

TEST(ShellSaveTextFile, WritesTheTextWhereTheDialogChoseAndAnswersThePath) {
  Folder dir;
  const fs::path target = dir.path / "失败链接-20261215-101500.csv";
  struct Case {
    std::string name;
    bool existing;
  };
  // Both cases share the folder and the target. The second one finds a file there, as after the
  // user agreed to replace it, and must end with the new text alone.
  for (const Case& c : {Case{"new file", false}, Case{"confirmed replacement", true}}) {
    SCOPED_TRACE(c.name);
    if (c.existing) std::ofstream(target) << "old contents that are longer than the new ones";
    ShellScript s;
    s.saveFile = target.string();
    Host h(s);
    nlohmann::json body = {
        {"title", "导出失败链接"}, {"name", "失败链接-20261215-101500.csv"}, {"text", kCSV}};
    // ordered_json keeps "ok" before "data" as the reply has them. The plain json type sorts its
    // keys and would put "data" first.
    EXPECT_EQ(h.call("ShellSaveTextFile", body.dump()),
              nlohmann::ordered_json({{"ok", true}, {"data", target.string()}}).dump());
    EXPECT_EQ(readAll(target), kCSV);
    // The target must be the only name left in the folder in both cases.
    EXPECT_EQ(dir.names(), std::vector<std::string>{target.filename().string()})
        << "a temporary file was left behind";
    EXPECT_EQ(h.shell.saveDialogs(), (std::vector<std::pair<std::string, std::string>>{
                                         {"导出失败链接", "失败链接-20261215-101500.csv"}}));
  }
}

TEST(ShellSaveTextFile, CancelWritesNothingAndFailuresReachThePage) {
  Folder dir;
  {
    Host cancelled;  // the scripted dialog answers "" unless told otherwise
    EXPECT_EQ(cancelled.call("ShellSaveTextFile", R"({"name":"a.csv","text":"x"})"),
              R"({"ok":true,"data":""})");
    // The body has no title, so the dialog gets the default one, while the suggested name is
    // passed on as sent.
    EXPECT_EQ(cancelled.shell.saveDialogs(),
              (std::vector<std::pair<std::string, std::string>>{{kSaveTextFileTitle, "a.csv"}}));
  }
  {
    ShellScript s;
    // pickError fails the save dialog as well as the pickers, and its text is passed on unchanged.
    s.pickError = "no display";
    Host failing(s);
    EXPECT_EQ(failing.call("ShellSaveTextFile", R"({"text":"x"})"),
              R"({"ok":false,"error":"no display"})");
  }
  {
    // A folder that is gone by the time of writing.
    ShellScript s;
    // "gone" is never created, so the chosen path has no parent folder and the write must fail.
    s.saveFile = (dir.path / "gone" / "a.csv").string();
    Host h(s);
    auto reply = nlohmann::json::parse(h.call("ShellSaveTextFile", R"({"text":"x"})"));
    EXPECT_EQ(reply["ok"], false);
    // rfind with position 0 can only match at the start, so this checks the prefix and leaves the
    // reason after it open.
    EXPECT_EQ(reply["error"].get<std::string>().rfind("写入文件失败: ", 0), 0u) << reply;
  }
  {
    // The chosen path is a folder: the rename fails, the temporary file goes.
    fs::create_directories(dir.path / "folder.csv" / "inside");
    ShellScript s;
    // A folder that isn't empty can't be replaced by renaming a file onto it. It must still be
    // there afterwards, and with nothing beside it.
    s.saveFile = (dir.path / "folder.csv").string();
    Host h(s);
    auto reply = nlohmann::json::parse(h.call("ShellSaveTextFile", R"({"text":"x"})"));
    EXPECT_EQ(reply["ok"], false) << reply;
    EXPECT_EQ(dir.names(), std::vector<std::string>{"folder.csv"});
  }
  Host h;
  EXPECT_EQ(h.call("ShellSaveTextFile", R"({"text":5})").rfind(R"({"ok":false,"error":")", 0), 0u);
  // The body is good this time, so the missing window is what the answer reports.
  h.app.ctx.store(nullptr);
  EXPECT_EQ(h.call("ShellSaveTextFile", R"({"text":"x"})"),
            R"({"ok":false,"error":"窗口尚未就绪"})");
}

TEST(ShellNotify, HandsTitleAndBodyToTheDesktopAndAnswersNull) {
  Host h;
  std::vector<std::string> seen;
  // The callback holds a reference to seen. The test reads it only after the reply has come back,
  // when the notification has already been handed over.
  h.shell.setOnNotify(
      [&](const std::string& t, const std::string& b) { seen.push_back(t + "|" + b); });
  EXPECT_EQ(h.call("ShellNotify", R"({"title":"批量下载完成","body":"成功 3 个，失败 0 个"})"),
            R"({"ok":true,"data":null})");
  EXPECT_EQ(
      h.shell.notifications(),
      (std::vector<std::pair<std::string, std::string>>{{"批量下载完成", "成功 3 个，失败 0 个"}}));
  EXPECT_EQ(seen, std::vector<std::string>{"批量下载完成|成功 3 个，失败 0 个"});
  // A title of the wrong type is refused before anything is shown, which the final count of one
  // notification confirms.
  EXPECT_EQ(h.call("ShellNotify", R"({"title":1})").rfind(R"({"ok":false,"error":")", 0), 0u);
  // Without a window there is nothing to show, and the page's run is over all the same.
  h.app.ctx.store(nullptr);
  // Here a missing window is answered as a success, unlike in ShellSaveTextFile, and no
  // notification is recorded.
  EXPECT_EQ(h.call("ShellNotify", R"({"title":"t","body":"b"})"), R"({"ok":true,"data":null})");
  EXPECT_EQ(h.shell.notifications().size(), 1u);
}

}  // namespace
}  // namespace velmora::app
