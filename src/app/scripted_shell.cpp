/*
 * Plays the shell without a desktop: a JSON script supplies the answers and errors, and the calls
 * are recorded for the getters to return. One mutex guards the script, the records and the hooks,
 * since calls may come from several threads. Getters return copies, so a caller can inspect them
 * while calls go on. Hooks are copied under the lock and run after it is released, because they
 * may call back into the shell. userCloses and quit take the same path, closeThroughHook.
 */
#include "app/scripted_shell.hpp"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace velmora::app {

// Keys absent from the file keep the defaults of ShellScript. A key with the wrong type fails the
// whole load.
core::Result<ShellScript> loadShellScript(const std::string& path) {
  std::ifstream in(path);
  if (!in) return core::fail(core::errorf("cannot read shell script {}", path));
  std::stringstream ss;
  ss << in.rdbuf();
  // The false argument turns parse exceptions off, so bad JSON comes back as a discarded value and
  // is reported below.
  auto doc = nlohmann::json::parse(ss.str(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object())
    return core::fail(core::errorf("shell script {} is not a JSON object", path));
  ShellScript s;
  // get throws on a type mismatch, such as a number for "clipboard". The catch turns that into an
  // error naming the script.
  try {
    auto text = [&](const char* key, std::string& out) {
      if (doc.contains(key)) out = doc[key].get<std::string>();
    };
    if (doc.contains("pickDirectory")) {
      // Takes two forms: a string answers every directory dialog, while an object maps dialog
      // titles to folders, as in {"Export": "/tmp/out"}.
      const auto& pick = doc["pickDirectory"];
      if (pick.is_object())
        s.pickedDirectoryByTitle = pick.get<std::map<std::string, std::string>>();
      else
        s.pickedDirectory = pick.get<std::string>();
    }
    if (doc.contains("pickFiles")) s.pickedFiles = doc["pickFiles"].get<std::vector<std::string>>();
    text("clipboard", s.clipboard);
    text("questionAnswer", s.questionAnswer);
    text("saveFile", s.saveFile);
    text("pickError", s.pickError);
    text("clipboardError", s.clipboardError);
    text("questionError", s.questionError);
    if (doc.contains("secretService")) s.secretService = doc["secretService"].get<bool>();
  } catch (const nlohmann::json::exception& e) {
    return core::fail(core::errorf("shell script {}: {}", path, e.what()));
  }
  return s;
}

void ScriptedShell::setBeforeClose(std::function<bool()> beforeClose) {
  std::lock_guard lk(mu_);
  beforeClose_ = std::move(beforeClose);
}

void ScriptedShell::setOnClosed(std::function<void()> onClosed) {
  std::lock_guard lk(mu_);
  onClosed_ = std::move(onClosed);
}

// Returns true when the shell is closed, now or already, and false when the hook keeps it open.
bool ScriptedShell::closeThroughHook() {
  std::function<bool()> hook;
  std::function<void()> closedFn;
  {
    std::lock_guard lk(mu_);
    if (closed_) return true;
    hook = beforeClose_;
  }
  // The hook may ask a question, which takes the lock again.
  if (hook && hook()) return false;
  {
    std::lock_guard lk(mu_);
    // Checked again because another thread may have closed the shell while the hook ran unlocked.
    // Only the caller that sets closed_ goes on to run the callback.
    if (closed_) return true;
    closed_ = true;
    closedFn = onClosed_;
  }
  if (closedFn) closedFn();
  return true;
}

bool ScriptedShell::userCloses() {
  return closeThroughHook();
}

void ScriptedShell::setQuestionAnswer(std::string answer) {
  std::lock_guard lk(mu_);
  script_.questionAnswer = std::move(answer);
}

core::Result<std::string> ScriptedShell::pickDirectory(const std::string& title,
                                                       const std::string& startFolder) {
  std::lock_guard lk(mu_);
  // Recorded before the error check, so a dialog scripted to fail still shows up in the getters.
  pickerTitles_.push_back(title);
  pickerStartFolders_.push_back(startFolder);
  if (!script_.pickError.empty()) return core::fail(core::Error::make(script_.pickError));
  if (script_.pickedDirectoryByTitle.empty()) return script_.pickedDirectory;
  // Once titles are scripted, pickedDirectory is no longer used. A title missing from the map
  // gives an empty string, not an error.
  auto it = script_.pickedDirectoryByTitle.find(title);
  return it == script_.pickedDirectoryByTitle.end() ? std::string{} : it->second;
}

core::Result<std::vector<std::string>> ScriptedShell::pickFiles(
    const std::string& title, const std::vector<FileFilter>& filters) {
  std::lock_guard lk(mu_);
  pickerTitles_.push_back(title);
  pickerFilters_.push_back(filters);
  if (!script_.pickError.empty()) return core::fail(core::Error::make(script_.pickError));
  return script_.pickedFiles;
}

core::Result<std::string> ScriptedShell::clipboardRead() {
  std::lock_guard lk(mu_);
  if (!script_.clipboardError.empty()) return core::fail(core::Error::make(script_.clipboardError));
  return script_.clipboard;
}

core::Status ScriptedShell::clipboardWrite(const std::string& text) {
  std::lock_guard lk(mu_);
  if (!script_.clipboardError.empty()) return core::fail(core::Error::make(script_.clipboardError));
  // Replaces the scripted text, so a later clipboardRead returns what was written.
  script_.clipboard = text;
  return {};
}

void ScriptedShell::openExternal(const std::string& url) {
  std::lock_guard lk(mu_);
  opened_.push_back(url);
}

core::Result<std::string> ScriptedShell::askQuestion(const Question& question) {
  std::lock_guard lk(mu_);
  questions_.push_back(question);
  // The answer is returned as scripted, without checking that it is one of the question's buttons.
  if (!script_.questionError.empty()) return core::fail(core::Error::make(script_.questionError));
  return script_.questionAnswer;
}

core::Result<std::string> ScriptedShell::pickSaveFile(const std::string& title,
                                                      const std::string& suggestedName) {
  std::lock_guard lk(mu_);
  saveDialogs_.emplace_back(title, suggestedName);
  // pickError is shared by the directory, file and save dialogs, so setting it makes all three
  // fail.
  if (!script_.pickError.empty()) return core::fail(core::Error::make(script_.pickError));
  return script_.saveFile;
}

void ScriptedShell::setOnNotify(
    std::function<void(const std::string& title, const std::string& body)> onNotify) {
  std::lock_guard lk(mu_);
  onNotify_ = std::move(onNotify);
}

void ScriptedShell::notify(const std::string& title, const std::string& body) {
  std::function<void(const std::string&, const std::string&)> hook;
  {
    std::lock_guard lk(mu_);
    notifications_.emplace_back(title, body);
    // Copied so the hook can run unlocked. The notification is already recorded, so a hook that
    // calls notifications() finds it.
    hook = onNotify_;
  }
  if (hook) hook(title, body);
}

std::vector<std::pair<std::string, std::string>> ScriptedShell::saveDialogs() const {
  std::lock_guard lk(mu_);
  return saveDialogs_;
}

std::vector<std::pair<std::string, std::string>> ScriptedShell::notifications() const {
  std::lock_guard lk(mu_);
  return notifications_;
}

void ScriptedShell::quit() {
  // The result is dropped: if the hook refuses, the shell simply stays open.
  closeThroughHook();
}

void ScriptedShell::centre() {}

std::vector<std::string> ScriptedShell::openedURLs() const {
  std::lock_guard lk(mu_);
  return opened_;
}

std::vector<Question> ScriptedShell::questionsAsked() const {
  std::lock_guard lk(mu_);
  return questions_;
}

std::vector<std::string> ScriptedShell::pickerTitles() const {
  std::lock_guard lk(mu_);
  return pickerTitles_;
}

std::vector<std::string> ScriptedShell::pickerStartFolders() const {
  std::lock_guard lk(mu_);
  return pickerStartFolders_;
}

std::vector<std::vector<FileFilter>> ScriptedShell::pickerFilters() const {
  std::lock_guard lk(mu_);
  return pickerFilters_;
}

std::string ScriptedShell::clipboard() const {
  std::lock_guard lk(mu_);
  // Reads the field directly, so it answers even when clipboardError makes clipboardRead fail.
  return script_.clipboard;
}

bool ScriptedShell::closed() const {
  std::lock_guard lk(mu_);
  return closed_;
}

}  // namespace velmora::app
