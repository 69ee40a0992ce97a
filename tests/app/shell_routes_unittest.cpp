// The shell methods as the pages call them: POST /local/<Method> on a real
// local service, answered through a scripted shell.
#include "app/shell_routes.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "app/memory_secret_store.hpp"
#include "app/scripted_shell.hpp"
#include "support/local_service.hpp"

namespace velmora::app {
namespace {

namespace fs = std::filesystem;
using testing::LocalService;

// The service is started with this token and each call sends it as the bearer token, so both sides
// must use the same constant.
const std::string kToken(64, 'c');

// A local service whose extra methods are the shell methods of one App.
class Host {
 public:
  explicit Host(ShellScript script = {},
                MemorySecretStore::Service secretService = MemorySecretStore::Service::Available)
      : shell(std::move(script)), secrets(secretService) {
    // The routes work on this App itself, not on a snapshot of it: a test below clears ctx after
    // construction and the methods notice. The App, the shell and the secrets must therefore stay
    // alive as long as the service.
    app.secrets = &secrets;
    app.ctx.store(&shell);
    localserver::ServerOptions o;
    o.token = kToken;
    o.dist = testing::samplePages();
    o.shellIdentifier = "desktop";
    o.extra = shellRoutes(app);
    svc = std::make_unique<LocalService>(std::move(o));
  }

  // The whole reply body of a method call.
  std::string call(const std::string& method, const std::string& body = "") {
    // Failures of a shell method travel in the body as "ok":false with status 200, so any other
    // status is a test failure here. A lost connection gives "<no reply>", which matches no
    // expected body.
    auto c = svc->client();
    httplib::Headers h{{"Authorization", "Bearer " + kToken}};
    auto res = c->Post("/local/" + method, h, body, "application/json");
    if (!res) return "<no reply>";
    EXPECT_EQ(res->status, 200) << method;
    return res->body;
  }
  // For replies whose error text is not pinned down. "<no reply>" is not JSON, so a lost
  // connection makes parse throw and fails the test.
  nlohmann::json callJSON(const std::string& method, const std::string& body = "") {
    return nlohmann::json::parse(call(method, body));
  }

  // The order of the members matters: svc is declared last and so destroyed first, while the App,
  // shell and secrets its routes use still exist.
  App app;
  ScriptedShell shell;
  MemorySecretStore secrets;
  std::unique_ptr<LocalService> svc;
};

TEST(ShellPickDirectory, TitleDefaultsAndTheChoiceIsTheReply) {
  ShellScript s;
  s.pickedDirectory = "/home/u/视频";
  Host h(s);
  // startDir, the page's save folder, is where the picker opens; without it the desktop chooses.
  struct Case {
    // wantStart is the folder the picker is told to open in, with an empty text when the page
    // named none.
    std::string body, wantTitle, wantStart;
  };
  // An empty body, a blank one, an object without a title and an empty title all fall back to the
  // default title. The "Title" case shows that member names are matched without regard to case.
  const Case cases[] = {
      {"", "选择保存目录", ""},
      {"  \n", "选择保存目录", ""},
      {"{}", "选择保存目录", ""},
      {R"({"title":""})", "选择保存目录", ""},
      {R"({"Title":"保存到"})", "保存到", ""},
      {R"({"title":"选择保存目录","startDir":"/home/u/下载"})", "选择保存目录", "/home/u/下载"}};
  // One host serves all cases, so the lists of the scripted shell grow by one entry per call and
  // back() is the picker of the current case.
  for (const auto& c : cases) {
    EXPECT_EQ(h.call("ShellPickDirectory", c.body), R"({"ok":true,"data":"/home/u/视频"})")
        << c.body;
    EXPECT_EQ(h.shell.pickerTitles().back(), c.wantTitle) << c.body;
    EXPECT_EQ(h.shell.pickerStartFolders().back(), c.wantStart) << c.body;
  }
  // The body is checked before the picker opens: after six good cases and this bad one the shell
  // has still recorded six pickers.
  auto wrongType = h.callJSON("ShellPickDirectory", R"({"startDir":5})");
  EXPECT_EQ(wrongType["ok"], false) << wrongType;
  EXPECT_EQ(h.shell.pickerTitles().size(), std::size(cases)) << "a bad body opens no picker";
}

TEST(ShellPickDirectory, CancelIsAnEmptyTextAndErrorsReachThePage) {
  // A default script has no picked directory, which plays the user closing the dialog. That is a
  // success with an empty text, not an error.
  Host cancelled;
  EXPECT_EQ(cancelled.call("ShellPickDirectory", "{}"), R"({"ok":true,"data":""})");

  ShellScript s;
  s.pickError = "picker broke";
  Host failing(s);
  EXPECT_EQ(failing.call("ShellPickDirectory", "{}"), R"({"ok":false,"error":"picker broke"})");

  // An array is refused even though it is valid JSON, and so is a title that is a number. Only the
  // first call on this host opened a picker, hence the count of 1 below.
  auto bad = cancelled.callJSON("ShellPickDirectory", "[1]");
  EXPECT_EQ(bad["ok"], false);
  auto wrongType = cancelled.callJSON("ShellPickDirectory", R"({"title":5})");
  EXPECT_EQ(wrongType["ok"], false);
  EXPECT_EQ(cancelled.shell.pickerTitles().size(), 1u) << "a bad body opens no picker";
}

TEST(ShellPickVideoFiles, OffersTheVideoFilterAndKeepsThePickerOrder) {
  ShellScript s;
  s.pickedFiles = {"/v/b.mov", "/v/a.mp4"};
  Host h(s);
  // b.mov comes before a.mp4 in the script and in the reply, so sorting the chosen files would
  // break this.
  EXPECT_EQ(h.call("ShellPickVideoFiles"), R"({"ok":true,"data":["/v/b.mov","/v/a.mp4"]})");
  EXPECT_EQ(h.shell.pickerTitles().back(), "选择视频文件");
  auto filters = h.shell.pickerFilters().back();
  ASSERT_EQ(filters.size(), 1u);
  EXPECT_EQ(filters[0].displayName, "视频文件");
  EXPECT_EQ(filters[0].patterns, (std::vector<std::string>{"*.mp4", "*.mov", "*.mkv"}));
}

TEST(ShellPickVideoFiles, CancelledAnswersAnEmptyListNotNull) {
  Host h;
  // The page gets a list in any successful case and can loop over it without a null check.
  EXPECT_EQ(h.call("ShellPickVideoFiles"), R"({"ok":true,"data":[]})");
  ShellScript s;
  s.pickError = "no display";
  Host failing(s);
  EXPECT_EQ(failing.call("ShellPickVideoFiles"), R"({"ok":false,"error":"no display"})");
}

TEST(ShellPickVideoFolder, ListsTheVideosOfTheChosenTree) {
  // mkdtemp writes the final name over the XXXXXX, so it needs the string's own writable buffer.
  std::string pattern = (fs::temp_directory_path() / "velmora-pick-XXXXXX").string();
  fs::path root = mkdtemp(pattern.data());
  fs::create_directories(root / "sub");
  // A folder with a video's name must not be listed. With the files below, the tree also covers an
  // upper-case extension, a video one level down and a file of another type.
  fs::create_directories(root / "d.mp4");
  std::ofstream(root / "a.MP4") << "x";
  std::ofstream(root / "sub" / "b.mkv") << "x";
  std::ofstream(root / "c.txt") << "x";

  ShellScript s;
  s.pickedDirectory = root.string();
  Host h(s);
  auto reply = h.callJSON("ShellPickVideoFolder");
  EXPECT_EQ(reply["ok"], true);
  // The order counts in this comparison: a.MP4 at the top comes before sub/b.mkv.
  EXPECT_EQ(reply["data"],
            nlohmann::json::array({(root / "a.MP4").string(), (root / "sub" / "b.mkv").string()}));
  EXPECT_EQ(h.shell.pickerTitles().back(), "选择视频文件夹");

  // The host above got its own copy of the script, so this change only reaches the host made after
  // it.
  s.pickedDirectory = (root / "sub" / "nothing-here").string();
  fs::create_directories(s.pickedDirectory);
  Host empty(s);
  EXPECT_EQ(empty.call("ShellPickVideoFolder"), R"({"ok":true,"data":[]})");
  fs::remove_all(root);
}

TEST(ShellPickVideoFolder, CancelAndErrors) {
  Host cancelled;
  // The folder picker answers one path, but the method answers a list, so a cancel is [] here and
  // not the "" of ShellPickDirectory.
  EXPECT_EQ(cancelled.call("ShellPickVideoFolder"), R"({"ok":true,"data":[]})");
  ShellScript s;
  s.pickError = "picker broke";
  Host failing(s);
  EXPECT_EQ(failing.call("ShellPickVideoFolder"), R"({"ok":false,"error":"picker broke"})");
}

TEST(ShellClipboard, WriteThenReadAndErrorsReachThePage) {
  Host h;
  EXPECT_EQ(h.call("ShellClipboardWrite", R"({"text":"复制 https://v.douyin.com/x"})"),
            R"({"ok":true,"data":null})");
  EXPECT_EQ(h.call("ShellClipboardRead"), R"({"ok":true,"data":"复制 https://v.douyin.com/x"})");
  // A write without a body is a write of the empty text: it succeeds and clears what the earlier
  // call put there.
  EXPECT_EQ(h.call("ShellClipboardWrite", ""), R"({"ok":true,"data":null})");
  EXPECT_EQ(h.shell.clipboard(), "");

  ShellScript s;
  s.clipboardError = "clipboard busy";
  Host failing(s);
  // The one scripted error fails both directions, and its text reaches the page unchanged.
  EXPECT_EQ(failing.call("ShellClipboardRead"), R"({"ok":false,"error":"clipboard busy"})");
  EXPECT_EQ(failing.call("ShellClipboardWrite", R"({"text":"a"})"),
            R"({"ok":false,"error":"clipboard busy"})");
}

TEST(ShellOpenExternal, OpensOnlyExactLowerCaseHttpAndHttpsPrefixes) {
  struct Case {
    std::string body;
    bool opens;
  };
  const Case cases[] = {
      {R"({"url":"http://example.com/a?b=1"})", true},
      {R"({"url":"https://example.com/"})", true},
      {R"({"URL":"https://example.com/x"})", true},
      {R"({"url":"HTTP://example.com/"})", false},
      {R"({"url":"Https://example.com/"})", false},
      {R"({"url":"mailto:a@example.com"})", false},
      {R"({"url":"file:///etc/passwd"})", false},
      {R"({"url":" https://example.com/"})", false},
      {R"j({"url":"javascript:alert(1)"})j", false},
      {R"({"url":""})", false},
      {"", false},
      {"{}", false},
  };
  for (const auto& c : cases) {
    // A fresh host for each case, so the count of opened addresses belongs to that case alone.
    Host h;
    // The reply is the same whether the address was opened or ignored. The page can't tell from
    // it, so the test has to look at the shell.
    EXPECT_EQ(h.call("ShellOpenExternal", c.body), R"({"ok":true,"data":null})") << c.body;
    auto opened = h.shell.openedURLs();
    EXPECT_EQ(opened.size(), c.opens ? 1u : 0u) << c.body;
    if (c.opens && !opened.empty()) {
      // Each body that opens has a single member, so taking the first one works for "url" as well
      // as "URL". The address must arrive exactly as it was sent.
      EXPECT_EQ(opened[0], nlohmann::json::parse(c.body).begin().value());
    }
  }
}

TEST(ShellMethods, AnswerAnErrorBeforeTheWindowExists) {
  Host h;
  // Cleared after the routes were built, so this passes only if the methods read ctx on each call.
  h.app.ctx.store(nullptr);
  for (const char* m : {"ShellPickDirectory", "ShellPickVideoFiles", "ShellPickVideoFolder",
                        "ShellClipboardRead", "ShellClipboardWrite"})
    EXPECT_EQ(h.call(m), R"({"ok":false,"error":"窗口尚未就绪"})") << m;
}

TEST(ShellSecret, StoreLoadAndDeleteAnAccountsPassword) {
  Host h;
  // "available" separates a service that has no entry for the account from having no service at
  // all. The password is empty in both cases.
  EXPECT_EQ(h.call("ShellSecretLoad", R"({"account":"alice"})"),
            R"({"ok":true,"data":{"available":true,"password":""}})");
  EXPECT_EQ(h.call("ShellSecretStore", R"({"account":"alice","password":"p@ss 密码"})"),
            R"({"ok":true,"data":true})");
  EXPECT_EQ(h.call("ShellSecretStore", R"({"account":"bob","password":"other"})"),
            R"({"ok":true,"data":true})");
  EXPECT_EQ(h.call("ShellSecretLoad", R"({"account":"alice"})"),
            R"({"ok":true,"data":{"available":true,"password":"p@ss 密码"}})");
  // Storing again for the same account replaces the password, as the load after it shows, and
  // bob's entry stays as it was.
  EXPECT_EQ(h.call("ShellSecretStore", R"({"account":"alice","password":"new"})"),
            R"({"ok":true,"data":true})");
  EXPECT_EQ(h.call("ShellSecretLoad", R"({"account":"alice"})"),
            R"({"ok":true,"data":{"available":true,"password":"new"}})");
  EXPECT_EQ(h.call("ShellSecretDelete", R"({"account":"alice"})"), R"({"ok":true,"data":null})");
  EXPECT_EQ(h.call("ShellSecretLoad", R"({"account":"alice"})"),
            R"({"ok":true,"data":{"available":true,"password":""}})");
  EXPECT_EQ(h.call("ShellSecretLoad", R"({"account":"bob"})"),
            R"({"ok":true,"data":{"available":true,"password":"other"}})");
  // Deleting an unknown account is answered like any other delete, so the page need not ask first.
  EXPECT_EQ(h.call("ShellSecretDelete", R"({"account":"nobody"})"), R"({"ok":true,"data":null})");
}

TEST(ShellSecret, WithoutASecretServiceNothingIsKeptAndThePageIsTold) {
  Host h({}, MemorySecretStore::Service::Missing);
  // A missing service is not an error to the page: data is false instead of true, and ok stays
  // true. Load reports it through "available", and delete answers null as usual.
  EXPECT_EQ(h.call("ShellSecretStore", R"({"account":"alice","password":"pw"})"),
            R"({"ok":true,"data":false})");
  EXPECT_EQ(h.call("ShellSecretLoad", R"({"account":"alice"})"),
            R"({"ok":true,"data":{"available":false,"password":""}})");
  EXPECT_EQ(h.call("ShellSecretDelete", R"({"account":"alice"})"), R"({"ok":true,"data":null})");
}

TEST(ShellSecret, AnAccountIsRequiredAndBodiesAreChecked) {
  Host h;
  for (const char* m : {"ShellSecretStore", "ShellSecretLoad", "ShellSecretDelete"}) {
    // The body has a password but no account, so the account check is what refuses it, with the
    // same words from all three methods.
    EXPECT_EQ(h.call(m, R"({"password":"pw"})"), R"({"ok":false,"error":"账号不能为空"})") << m;
    // For a wrong type or a body that is not JSON only the refusal is fixed, not its text.
    EXPECT_EQ(h.callJSON(m, R"({"account":1})")["ok"], false) << m;
    EXPECT_EQ(h.callJSON(m, "not json")["ok"], false) << m;
  }
  // The account is valid here, so the type of the password is the only thing left to refuse.
  EXPECT_EQ(h.callJSON("ShellSecretStore", R"({"account":"a","password":7})")["ok"], false);
}

}  // namespace
}  // namespace velmora::app
