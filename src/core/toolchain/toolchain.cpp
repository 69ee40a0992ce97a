/*
 * Installs the toolchain by way of a staging folder, so that the installed folder changes only in
 * the final swap. install() admits one run at a time within the object, and a lock file does so
 * between processes. A run downloads, verifies and unpacks each unfinished file, self-tests the
 * staged set and then renames it into place. The version file and the markers in staging record
 * what is finished, which lets a later run continue there. Progress and detail events go out along
 * the way.
 */
#include "core/toolchain/toolchain.hpp"

#include <optional>
#include <system_error>
#include <vector>

#include "core/cloud/api_base.hpp"
#include "core/logging/log.hpp"
#include "core/toolchain/install_file.hpp"
#include "core/toolchain/install_plan.hpp"
#include "core/toolchain/runtime_archive.hpp"
#include "core/toolchain/runtime_config.hpp"
#include "core/toolchain/runtime_layout.hpp"
#include "core/toolchain/runtime_progress.hpp"
#include "core/toolchain/runtime_version.hpp"
#include "core/util/text.hpp"
#include "platform/file_lock.hpp"
#include "platform/files.hpp"

namespace velmora::core {

namespace fs = std::filesystem;

namespace {

// The result of close is returned too, since a write error may show up only then.
Status writeSmallFile(const fs::path& path, std::string_view content) {
  auto file = platform::File::open(path, platform::File::Mode::CreateTruncate, 0644);
  if (!file) return fail(file.error());
  if (auto st = file->write(content.data(), content.size()); !st) return st;
  return file->close();
}

Error fsError(const std::error_code& ec, std::string_view what, const fs::path& path) {
  Error cause = Error::fromErrno(ec.value());
  return wrapf(cause, "{} {}: {}", what, path.string(), cause.message());
}

// The staged version, or none when the file cannot be read.
std::optional<std::string> stagedVersion(const fs::path& staging) {
  // No file gives none instead of an empty text, so a staging folder without a version file does
  // not match even an empty version.
  std::error_code ec;
  if (!fs::is_regular_file(staging / kRuntimeVersionFile, ec)) return std::nullopt;
  return readRuntimeVersion(staging);
}

// Keeps S when it holds this version's download; otherwise starts it anew.
Status prepareStaging(const fs::path& staging, const std::string& version) {
  // A match keeps partial archives, unpacked executables and markers, which is what makes resuming
  // across runs possible.
  if (stagedVersion(staging) == version) return {};
  std::error_code ec;
  fs::remove_all(staging, ec);  // what cannot be removed shows up below
  fs::create_directories(staging, ec);
  if (ec) return fail(fsError(ec, "mkdir", staging));
  fs::permissions(staging, fs::perms(0755), ec);
  // Written before any download starts, so that an interrupted run is recognised as this version's
  // next time.
  if (auto st = writeSmallFile(staging / kRuntimeVersionFile, version); !st) {
    Logf("写 {} 失败: {}", kRuntimeVersionFile, st.error());
    return st;
  }
  return {};
}

// D.old holds the old toolchain only while S moves into place, so a failed
// step leaves a working toolchain behind.
Status swapIntoPlace(const fs::path& staging, const fs::path& dir) {
  fs::path old(dir.native() + ".old");
  std::error_code ec;
  // A leftover from an earlier swap has to go first, because a folder cannot be renamed onto one
  // that is not empty.
  fs::remove_all(old, ec);
  bool hadOld = fs::exists(dir, ec);
  if (hadOld) {
    fs::rename(dir, old, ec);
    if (ec) {
      Error e = fsError(ec, "rename", dir);
      Logf("旧组件目录清理失败: {}", e);
      return fail(wrapf(e, "旧组件目录清理失败（文件可能被占用）: {}", e));
    }
  }
  fs::rename(staging, dir, ec);
  if (ec) {
    Error e = fsError(ec, "rename", staging);
    // D has already been moved aside at this point, so the old toolchain is renamed back before
    // the error is returned.
    if (hadOld) {
      std::error_code back;
      fs::rename(old, dir, back);
    }
    Logf("组件转正失败: {}", e);
    return fail(wrapf(e, "组件安装失败: {}", e));
  }
  if (hadOld) {
    // The new toolchain is already in place, so a failed removal is only logged. The next swap
    // tries again at its start.
    fs::remove_all(old, ec);
    if (ec) Logf("旧组件目录清理失败: {}", fsError(ec, "remove", old));
  }
  return {};
}

// Serves the log messages only; no decision about the download rests on it.
uint64_t sizeOrZero(const fs::path& path) {
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

}  // namespace

// Members are initialised in the order of their declaration, so options_ must be declared ahead of
// http_, which reads from it.
Toolchain::Toolchain(EventSink& sink, ToolchainOptions options)
    : sink_(sink), options_(std::move(options)), http_(options_.http) {}

// Outside a run installStop_ is empty and the call does nothing. The token it cancels is handed to
// the download step; unpacking, the self-tests and the swap run without it.
void Toolchain::cancelInstall() {
  std::lock_guard lk(installMu_);
  if (installStop_) installStop_();
}

// The flag is tested and set under one lock, so two threads cannot both get in. The mutex is then
// released for the length of the installation; otherwise cancelInstall() would block until it
// ended. A call turned away here sends no detail event.
Status Toolchain::install(std::string_view configJSON, const Result<fs::path>& dir) {
  Context token = Context::withCancel(Context::background());
  {
    std::lock_guard lk(installMu_);
    if (installing_) return fail(Error::make("安装进行中"));
    installing_ = true;
    installStop_ = [token] { token.cancel(); };
  }
  RuntimeDetail detail(sink_);
  Status result = installLocked(configJSON, dir, token, detail);
  if (!result) detail.failed(result.error());
  token.cancel();
  // The flag and the stop function are reset together, so a later cancelInstall() cannot reach a
  // finished run's token.
  std::lock_guard lk(installMu_);
  installing_ = false;
  installStop_ = nullptr;
  return result;
}

Status Toolchain::installLocked(std::string_view configJSON, const Result<fs::path>& dir,
                                const Context& token, RuntimeDetail& detail) {
  auto config = parseVideoRuntimeConfig(configJSON);
  if (!config) {
    Logf("安装失败：组件配置 JSON 解析异常: {}", config.error());
    return fail(wrapf(config.error(), "组件配置异常: {}", config.error()));
  }
  if (!dir) {
    Logf("安装失败：安装目录解析异常: {}", dir.error());
    return fail(dir.error());
  }
  const fs::path& d = *dir;
  const fs::path staging = runtimeStagingDir(d);

  // Other instances of the program share the folders: one installer at a time.
  std::error_code ec;
  // The lock file lies beside D, so the parent folder must exist before it can be taken.
  fs::create_directories(d.parent_path(), ec);
  if (ec) return fail(fsError(ec, "mkdir", d.parent_path()));
  // The lock file is kept outside both D and S because the swap renames those folders. As a local
  // variable, the lock covers everything that follows in this method.
  auto lock = platform::FileLock::tryExclusive(fs::path(d.native() + ".lock"));
  if (!lock) return fail(lock.error());
  // The outer result reports a failure to try; this inner one means that somebody else holds the
  // lock.
  if (!*lock) return fail(Error::make("安装进行中"));

  Logf("开始安装组件：目录={}", d.string());
  const std::string version(trimSpace(config->Version));
  // Both conditions are needed: a toolchain of the right version that no longer runs is installed
  // again. Versions are compared for equality, so a configuration naming an older one also
  // replaces the installed one.
  if (videoRuntimeSelfTest(d, options_.quickSelfTest) && readRuntimeVersion(d) == version) {
    Logf("组件已就绪，跳过下载");
    detail.phase("done");
    emitRuntimeProgress(sink_, 100);
    return {};
  }

  // A configuration that cannot be installed must not cost the staged download.
  if (auto missing = checkRuntimeEntries(*config)) {
    Logf("安装失败：{}", *missing);
    return fail(*missing);
  }
  if (auto st = prepareStaging(staging, version); !st) return st;

  std::vector<std::string_view> pending = pendingRuntimeFiles([&](std::string_view name) {
    bool done = runtimeFileInstalled(staging, name);
    if (done) Logf("文件 {} staging 已完成，跳过下载", name);
    return done;
  });
  // If an earlier run finished every file but did not get as far as the swap, n is 0 and the work
  // resumes at the self-test.
  const size_t n = pending.size();
  Logf("本次安装待下载 {} 个文件", n);
  emitRuntimeProgress(sink_, 0);

  for (size_t i = 0; i < n; ++i) {
    std::string_view name = pending[i];
    const fs::path gz = runtimeArchive(staging, name);
    if (uint64_t held = sizeOrZero(gz); held > 0)
      Logf("文件 {} 检测到续传基数 {} 字节", name, held);
    detail.file(std::string(name), i + 1, n);
    // i counts from 0 and only over the pending files, so the percentage covers this run's work,
    // not files already staged.
    auto progress = [&](uint64_t held, uint64_t total) {
      emitRuntimeProgress(sink_, runtimeProgressPercent(i, n, held, total));
      detail.bytes(held, total);
    };
    InstallFileHooks hooks;
    hooks.now = options_.now;
    hooks.onAttemptStart = [&](const RuntimeAttempt& a) { detail.attemptStarted(a); };
    hooks.onAttemptFailed = [&](const RuntimeAttempt& a) { detail.attemptFailed(a); };
    hooks.onVerify = [&] { detail.phase("verify"); };
    // at() throws for a name that is not listed, so this line relies on checkRuntimeEntries having
    // passed above.
    const VideoRuntimeFile& entry = config->Files.at(std::string(name));
    if (auto st = installRuntimeFile(http_, token, name, gz, progress, entry, apiBase(), hooks);
        !st) {
      Logf("文件 {} 安装失败: {}", name, st.error());
      return st;
    }
    emitRuntimeProgress(sink_, runtimeProgressPercent(i + 1, n, 0, 0));
    Logf("文件 {} 下载校验通过（{} 字节）", name, sizeOrZero(gz));
    detail.phase("unpack");
    // gunzipFile empties its target first, so a partly unpacked executable from an earlier run is
    // overwritten.
    if (auto st = gunzipFile(gz, runtimeExecutable(staging, name)); !st) {
      Logf("文件 {} 解压失败: {}", name, st.error());
      return fail(wrapf(st.error(), "组件解压失败: {}", st.error()));
    }
    (void)platform::removeFile(gz);
    // The marker comes last, as it declares the executable complete. If the run stops between
    // removing the archive and this write, the file is downloaded again; a marker written earlier
    // could vouch for a partial executable.
    if (auto st = writeSmallFile(runtimeMarker(staging, name), "1"); !st) {
      Logf("文件 {} 写完成标记失败: {}", name, st.error());
      return st;
    }
    Logf("文件 {} 解压完成", name);
  }

  detail.phase("selftest");
  // Tested while still in staging, so a set that does not run never replaces the installed
  // toolchain.
  if (auto st = videoRuntimeSelfTestRetry(staging, options_.stagedSelfTest); !st) {
    Logf("组件自检失败（已重试 {} 次）: {}", options_.stagedSelfTest.attempts, st.error());
    return st;
  }
  Logf("双程序自检通过");
  detail.phase("swap");
  // The version file moves along with the folder, which is how the next run's readiness check
  // finds the new version in D.
  if (auto st = swapIntoPlace(staging, d); !st) return st;
  Logf("组件安装完成");
  detail.phase("done");
  emitRuntimeProgress(sink_, 100);
  return {};
}

}  // namespace velmora::core
