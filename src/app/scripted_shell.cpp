#include "app/scripted_shell.hpp"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace velmora::app {

core::Result<ShellScript> loadShellScript(const std::string& path) {
  std::ifstream in(path);
  if (!in) return core::fail(core::errorf("cannot read shell script {}", path));
  std::stringstream ss;
  ss << in.rdbuf();
  auto doc = nlohmann::json::parse(ss.str(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object())
    return core::fail(core::errorf("shell script {} is not a JSON object", path));
  ShellScript s;
  try {
    if (doc.contains("pickDirectory")) s.pickedDirectory = doc["pickDirectory"].get<std::string>();
    if (doc.contains("pickFiles")) s.pickedFiles = doc["pickFiles"].get<std::vector<std::string>>();
    if (doc.contains("clipboard")) s.clipboard = doc["clipboard"].get<std::string>();
    if (doc.contains("questionAnswer")) s.questionAnswer = doc["questionAnswer"].get<std::string>();
  } catch (const nlohmann::json::exception& e) {
    return core::fail(core::errorf("shell script {}: {}", path, e.what()));
  }
  return s;
}

std::string ScriptedShell::pickDirectory(const std::string&) {
  std::lock_guard lk(mu_);
  return script_.pickedDirectory;
}

std::vector<std::string> ScriptedShell::pickFiles(const std::string&, const std::vector<FileFilter>&) {
  std::lock_guard lk(mu_);
  return script_.pickedFiles;
}

std::string ScriptedShell::clipboardRead() {
  std::lock_guard lk(mu_);
  return script_.clipboard;
}

void ScriptedShell::clipboardWrite(const std::string& text) {
  std::lock_guard lk(mu_);
  script_.clipboard = text;
}

void ScriptedShell::openExternal(const std::string& url) {
  std::lock_guard lk(mu_);
  opened_.push_back(url);
}

std::string ScriptedShell::askQuestion(const std::string&, const std::string& message,
                                       const std::vector<std::string>&, const std::string&) {
  std::lock_guard lk(mu_);
  questions_.push_back(message);
  return script_.questionAnswer;
}

void ScriptedShell::quit() {
  std::lock_guard lk(mu_);
  quit_ = true;
}

void ScriptedShell::centre() {}

std::vector<std::string> ScriptedShell::openedURLs() const {
  std::lock_guard lk(mu_);
  return opened_;
}

std::vector<std::string> ScriptedShell::questionsAsked() const {
  std::lock_guard lk(mu_);
  return questions_;
}

bool ScriptedShell::quitRequested() const {
  std::lock_guard lk(mu_);
  return quit_;
}

}  // namespace velmora::app
