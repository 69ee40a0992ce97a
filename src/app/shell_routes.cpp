/*
 * Builds the table through which the pages reach the desktop by method name: dialogs, clipboard,
 * browser, notifications, saved passwords and updates. Handlers that take arguments decode the
 * JSON body first; those that need the window then load the Shell pointer from the App, call it
 * and turn its result into a payload. The password handlers go to app.secrets instead and work
 * without a window. A cancelled dialog is a success with an empty answer, while a bad body or a
 * failing dialog is an error. The handlers keep a reference to the App, so it must outlive the
 * table.
 */
#include "app/shell_routes.hpp"

#include <filesystem>
#include <random>

#include "app/close_confirm.hpp"
#include "app/update/update_methods.hpp"
#include "app/video_files.hpp"
#include "core/logging/log.hpp"
#include "platform/files.hpp"

namespace velmora::app {

using core::JsonFields;
using localserver::Handler;
using localserver::Payload;

namespace {

// Loads the pointer on each call and not once when the table is built, because the service can
// already be answering before the host stores its shell. Until then the pointer is null and the
// caller gets an error instead of a crash.
core::Result<Shell*> shellOf(App& app) {
  Shell* shell = app.ctx.load();
  if (!shell) return core::fail(core::Error::make("窗口尚未就绪"));
  return shell;
}

// Reads one text field of the body.
core::Result<std::string> textField(const std::string& body, std::string_view key) {
  auto fields = decodeShellBody(body);
  if (!fields) return core::fail(fields.error());
  std::string value;
  if (auto st = fields->text(key, value); !st) return core::fail(st.error());
  return value;
}

// An absent account reads as empty, so a blank body is refused here too. A decoding error passes
// through unchanged, because the emptiness test runs only on a value.
core::Result<std::string> accountOf(const std::string& body) {
  auto account = textField(body, "account");
  if (account && account->empty()) return core::fail(core::Error::make("账号不能为空"));
  return account;
}

// Starts from an explicit array so that no items, as after a cancelled dialog, still gives the
// page a list.
Payload list(const std::vector<std::string>& items) {
  Payload out = Payload::array();
  for (const auto& s : items) out.push_back(s);
  return out;
}

}  // namespace

core::Result<JsonFields> decodeShellBody(const std::string& body) {
  return JsonFields::parse(body);
}

bool isBrowserURL(std::string_view url) {
  return url.starts_with("http://") || url.starts_with("https://");
}

FileFilter videoFileFilter() {
  return FileFilter{"视频文件", {"*.mp4", "*.mov", "*.mkv"}};
}

core::Status writeTextFileReplacing(const std::string& path, const std::string& text) {
  namespace fs = std::filesystem;
  const fs::path target(path);
  std::random_device rd;
  // The temporary file sits in the target's own folder because a rename replaces a file in one
  // step only within one file system. The random number keeps two saves of the same name apart:
  // notes.txt might go through .notes.txt.123.tmp.
  const fs::path tmp = target.parent_path() /
                       ("." + target.filename().string() + "." + std::to_string(rd()) + ".tmp");
  // Removes the temporary file on each failure after it was opened. The result of the removal is
  // dropped, since the first error is the one the caller needs.
  auto fail = [&](const core::Error& e) -> core::Status {
    (void)platform::removeFile(tmp);
    return core::fail(core::errorf("写入文件失败: {}", e.message()));
  };
  auto file = platform::File::open(tmp, platform::File::Mode::CreateTruncate, 0644);
  // Returns directly and not through fail, since there is no opened temporary file to clear away.
  if (!file) return core::fail(core::errorf("写入文件失败: {}", file.error().message()));
  if (auto st = file->write(text.data(), text.size()); !st) return fail(st.error());
  // Closing comes before the rename and is checked, because a write error can surface only at
  // close. Renaming first could put a broken file over a good one.
  if (auto st = file->close(); !st) return fail(st.error());
  std::error_code ec;
  // Replaces an existing target. The error_code form reports failure without throwing, so the
  // temporary file is still removed.
  fs::rename(tmp, target, ec);
  if (ec) return fail(core::Error::make(path + ": " + ec.message()));
  return {};
}

localserver::MethodTable shellRoutes(App& app) {
  localserver::MethodTable m;

  m["ShellPickDirectory"] = [&app](const std::string& body) -> core::Result<Payload> {
    auto fields = decodeShellBody(body);
    if (!fields) return core::fail(fields.error());
    // startDir: the folder the page uses now (its save folder), where the picker opens.
    std::string title, startDir;
    if (auto st = fields->text("title", title); !st) return core::fail(st.error());
    if (auto st = fields->text("startDir", startDir); !st) return core::fail(st.error());
    // An absent title and an empty one look the same here; both take the default.
    if (title.empty()) title = kPickDirectoryTitle;
    auto shell = shellOf(app);
    if (!shell) return core::fail(shell.error());
    auto dir = (*shell)->pickDirectory(title, startDir);
    if (!dir) return core::fail(dir.error());
    return Payload(*dir);
  };

  // Takes nothing from the body, so its content is never decoded and cannot cause an error.
  m["ShellPickVideoFiles"] = [&app](const std::string&) -> core::Result<Payload> {
    auto shell = shellOf(app);
    if (!shell) return core::fail(shell.error());
    auto files = (*shell)->pickFiles(kPickVideoFilesTitle, {videoFileFilter()});
    if (!files) return core::fail(files.error());
    return list(*files);
  };

  m["ShellPickVideoFolder"] = [&app](const std::string&) -> core::Result<Payload> {
    auto shell = shellOf(app);
    if (!shell) return core::fail(shell.error());
    // The empty start folder leaves the choice of where to open to the desktop.
    auto dir = (*shell)->pickDirectory(kPickVideoFolderTitle, {});
    if (!dir) return core::fail(dir.error());
    // A cancelled dialog must stop here, or the empty path would go on to collectVideoFiles as if
    // it were a folder.
    if (dir->empty()) return Payload::array();
    return list(collectVideoFiles(*dir));
  };

  m["ShellClipboardRead"] = [&app](const std::string&) -> core::Result<Payload> {
    auto shell = shellOf(app);
    if (!shell) return core::fail(shell.error());
    auto text = (*shell)->clipboardRead();
    if (!text) return core::fail(text.error());
    return Payload(*text);
  };

  m["ShellClipboardWrite"] = [&app](const std::string& body) -> core::Result<Payload> {
    // The body is decoded before the shell is looked up, so a malformed request gets its own error
    // even while the window is not ready.
    auto text = textField(body, "text");
    if (!text) return core::fail(text.error());
    auto shell = shellOf(app);
    if (!shell) return core::fail(shell.error());
    if (auto st = (*shell)->clipboardWrite(*text); !st) return core::fail(st.error());
    return Payload(nullptr);
  };

  m["ShellOpenExternal"] = [&app](const std::string& body) -> core::Result<Payload> {
    auto url = textField(body, "url");
    if (!url) return core::fail(url.error());
    // An address with another scheme, such as file:, is dropped, and so is any address while there
    // is no window. The page gets the same null answer in these cases, so it cannot tell whether a
    // browser was asked.
    if (isBrowserURL(*url)) {
      if (Shell* shell = app.ctx.load()) shell->openExternal(*url);
    }
    return Payload(nullptr);
  };

  m["ShellSaveTextFile"] = [&app](const std::string& body) -> core::Result<Payload> {
    auto fields = decodeShellBody(body);
    if (!fields) return core::fail(fields.error());
    std::string title, name, text;
    // All three fields are read before the loop starts; the loop then reports the first failure in
    // the order title, name, text.
    for (auto st :
         {fields->text("title", title), fields->text("name", name), fields->text("text", text)}) {
      if (!st) return core::fail(st.error());
    }
    if (title.empty()) title = kSaveTextFileTitle;
    auto shell = shellOf(app);
    if (!shell) return core::fail(shell.error());
    auto path = (*shell)->pickSaveFile(title, name);
    if (!path) return core::fail(path.error());
    // Nothing is written after a cancel. The page tells a cancel from a save by the empty path.
    if (path->empty()) return Payload("");
    if (auto st = writeTextFileReplacing(*path, text); !st) return core::fail(st.error());
    return Payload(*path);
  };

  m["ShellNotify"] = [&app](const std::string& body) -> core::Result<Payload> {
    auto fields = decodeShellBody(body);
    if (!fields) return core::fail(fields.error());
    std::string title, text;
    for (auto st : {fields->text("title", title), fields->text("body", text)}) {
      if (!st) return core::fail(st.error());
    }
    // The page's run is over whatever the desktop does with it.
    if (Shell* shell = app.ctx.load()) shell->notify(title, text);
    return Payload(nullptr);
  };

  m["ShellWindowClose"] = [&app](const std::string&) -> core::Result<Payload> {
    shellWindowClose(app);
    return Payload(nullptr);
  };

  m["ShellSecretStore"] = [&app](const std::string& body) -> core::Result<Payload> {
    auto fields = decodeShellBody(body);
    if (!fields) return core::fail(fields.error());
    std::string account, password;
    if (auto st = fields->text("account", account); !st) return core::fail(st.error());
    if (auto st = fields->text("password", password); !st) return core::fail(st.error());
    // An empty account is an error of the request, unlike the storage failures below, which answer
    // false so that the page can carry on without a remembered password.
    if (account.empty()) return core::fail(core::Error::make("账号不能为空"));
    if (!app.secrets) return Payload(false);
    if (auto st = app.secrets->store(account, password); !st) {
      core::Logf("[shell] 保存密码失败: {}", st.error());
      return Payload(false);
    }
    return Payload(true);
  };

  m["ShellSecretLoad"] = [&app](const std::string& body) -> core::Result<Payload> {
    auto account = accountOf(body);
    if (!account) return core::fail(account.error());
    Payload out = Payload::object();
    // A missing store is turned into a failed load, so both cases share the log line and the
    // answer below.
    core::Result<std::string> password = app.secrets
                                             ? app.secrets->load(*account)
                                             : core::fail(core::Error::make("no secret store"));
    if (!password) core::Logf("[shell] 读取已保存的密码失败: {}", password.error());
    // The flag lets the page tell an empty password that was loaded from a load that failed, since
    // both give an empty password field.
    out["available"] = password.has_value();
    out["password"] = password.value_or("");
    return out;
  };

  m["ShellSecretDelete"] = [&app](const std::string& body) -> core::Result<Payload> {
    auto account = accountOf(body);
    if (!account) return core::fail(account.error());
    // Deleting is best effort: a failure is only logged and a missing store is skipped, and the
    // page gets null either way.
    if (app.secrets) {
      if (auto st = app.secrets->remove(*account); !st)
        core::Logf("[shell] 删除已保存的密码失败: {}", st.error());
    }
    return Payload(nullptr);
  };

  m["ShellCheckForUpdate"] = update::checkForUpdateMethod(app);
  m["ShellDownloadAndUpdate"] = update::downloadAndUpdateMethod(app);

  return m;
}

}  // namespace velmora::app
