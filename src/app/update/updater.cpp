/*
 * Replaces the running executable with a downloaded release and starts the new one.
 * downloadAndUpdate() takes the busy flag and resets the progress state, then run() works in a
 * fixed order: checks that need no network, the release statement, the body, the swap on disk, the
 * successor. A failed step returns at once, so the executable stays in place until the statement
 * is accepted and the body has arrived.
 */
#include "app/update/updater.hpp"

#include "app/update/check.hpp"
#include "app/update/restart.hpp"
#include "core/cloud/api_request.hpp"
#include "core/logging/log.hpp"
#include "core/version/version.hpp"
#include "platform/durable_files.hpp"
#include "platform/self_executable.hpp"

namespace velmora::app::update {

namespace fs = std::filesystem;

namespace {

// Clears the busy flag however the update ends.
struct BusyGuard {
  std::atomic<bool>& flag;
  ~BusyGuard() { flag.store(false); }
};

}  // namespace

std::optional<PublicKey> keyFromSetting(std::string_view base64) {
  PublicKey key{};
  if (base64.empty() || !publicKeyFromBase64(base64, key)) return std::nullopt;
  return key;
}

// Fills just the empty hooks, so run() can call them without a test while the caller's
// replacements stay in force.
Updater::Updater(UpdaterSettings settings) : settings_(std::move(settings)) {
  if (!settings_.files) settings_.files = &systemFileLayer();
  if (!settings_.executablePath) settings_.executablePath = &platform::runningExecutablePath;
  if (!settings_.folderWritable) settings_.folderWritable = &platform::folderWritable;
}

core::Result<localserver::Payload> Updater::check() const {
  return checkForUpdate(settings_.checkBase, core::fullVersion(), core::displayVersion());
}

void Updater::emitProgress(uint64_t received, uint64_t total, bool final) {
  // A single load into a local: setEvents() on another thread cannot change the pointer between
  // this test and Emit.
  core::EventSink* sink = events_.load();
  if (!sink) return;
  // Rounded down: 1500 of 4000 bytes gives 37. A total of 0 counts as 100, which also avoids
  // dividing by zero.
  const int percent = final || total == 0 ? 100 : static_cast<int>(received * 100 / total);
  const auto now = std::chrono::steady_clock::now();
  // The 100 ms run from the last event sent, not the last piece received. The final call skips
  // this test, so the page still gets its 100.
  if (!final && (percent == lastPercent_ || now - lastEmit_ < std::chrono::milliseconds(100)))
    return;
  // The last piece may already have reached 100: the page sees each percentage once.
  if (final && lastPercent_ == 100) return;
  lastPercent_ = percent;
  lastEmit_ = now;
  nlohmann::ordered_json payload = {{"percent", percent}, {"received", received}, {"total", total}};
  sink->Emit(kProgressEvent, payload);
}

core::Status Updater::downloadAndUpdate(const std::string& url) {
  if (url.empty()) return core::fail(core::Error::make("下载地址为空"));
  core::Logf("开始下载更新：url={}", url);
  bool expected = false;
  // Only the caller that turns false into true goes on. A refused call returns before the guard
  // exists, so it cannot clear the flag of the update in progress.
  if (!busy_.compare_exchange_strong(expected, true))
    return core::fail(core::Error::make(kBusyText));
  BusyGuard guard{busy_};
  lastPercent_ = -1;
  lastEmit_ = {};
  return run(url);
}

core::Status Updater::run(const std::string& url) {
  if (auto st = checkUpdateAddress(url, settings_.addressRule); !st) return st;
  if (!settings_.publicKey)
    return core::fail(core::Error::make("本程序未配置更新公钥，无法自动更新"));

  // Now, before anything moves: once replaced, the system names the moved-aside file.
  auto exe = settings_.executablePath();
  // Linux adds this suffix to the /proc/self/exe target once the file is unlinked; used as a path,
  // it would name a different file.
  if (exe && exe->string().ends_with(" (deleted)"))
    exe = core::fail(core::Error::make("running executable was removed: " + exe->string()));
  if (!exe) {
    core::Logf("自更新失败：获取当前程序路径异常 {}", exe.error());
    return core::fail(core::wrapf(exe.error(), "获取当前程序路径失败: {}", exe.error()));
  }
  if (!settings_.folderWritable(exe->parent_path())) {
    core::Error cause = core::errorf("目录不可写: {}", exe->parent_path().string());
    core::Logf("应用更新失败：{}", cause);
    return core::fail(core::wrapf(cause, "应用更新失败: {}", cause));
  }

  const core::HttpClient& client = core::cloudHTTPClient();
  auto refuse = [](const core::Error& e) {
    core::Logf("更新校验失败：{}", e);
    return core::fail(e);
  };
  auto text = fetchStatement(client, url, settings_.addressRule, settings_.fetchLimits);
  if (!text) return refuse(text.error());
  auto statement =
      acceptReleaseStatement(*text, *settings_.publicKey, settings_.target, core::fullVersion());
  if (!statement) return refuse(statement.error());

  auto body = downloadRelease(
      client, url, settings_.addressRule, *statement, settings_.fetchLimits,
      [this](uint64_t received, uint64_t total) { emitProgress(received, total, false); });
  if (!body) return core::fail(body.error());
  emitProgress(body->size(), statement->size, true);

  if (auto st = replaceExecutable(*settings_.files, *exe, *body); !st) {
    core::Logf("应用更新失败：{}", st.error());
    return core::fail(core::wrapf(st.error(), "应用更新失败: {}", st.error()));
  }
  // clear() alone keeps the capacity; the release's memory is given up before the wait for the
  // successor.
  body->clear();
  body->shrink_to_fit();

  auto started = startSuccessor(*settings_.files, *exe, settings_.readyLimit);
  if (!started) return core::fail(started.error());
  core::Logf("自更新完成：新版本已启动（{}），当前进程退出", exe->string());
  return {};
}

}  // namespace velmora::app::update
