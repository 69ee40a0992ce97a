/*
 * Appends text to a file that is opened on the first write. When a write would push it past
 * maxBytes, the file is first renamed to a time-stamped backup and an empty one is started. write
 * holds the mutex through opening, rotating and appending, and the Locked methods rely on that.
 * Pruning reads a backup's age from its name, so backupName and the parsing in pruneLocked must
 * keep the same format.
 */
#include "core/logging/rotating_writer.hpp"

#include <fmt/chrono.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <vector>

#include "platform/folders.hpp"

namespace velmora::core {

namespace fs = std::filesystem;
using std::chrono::system_clock;

RotatingWriter::RotatingWriter(Options opts) : opts_(std::move(opts)) {}

RotatingWriter::~RotatingWriter() = default;

std::string RotatingWriter::backupName(const fs::path& file, system_clock::time_point t) {
  auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
  std::time_t secs = system_clock::to_time_t(t);
  std::tm utc{};
  gmtime_r(&secs, &utc);
  return fmt::format("{}-{:%Y-%m-%dT%H-%M-%S}.{:03}{}", file.stem().string(), utc, ms,
                     file.extension().string());
}

Status RotatingWriter::openLocked() {
  (void)platform::createPrivateFolders(opts_.file.parent_path());  // the open says what failed
  auto f = platform::File::openPrivate(opts_.file, platform::File::Mode::Append);
  if (!f) return fail(f.error());
  file_ = std::move(*f);
  std::error_code ec;
  // Bytes from an earlier run count towards the limit, since the file is opened for appending.
  size_ = fs::file_size(opts_.file, ec);
  if (ec) size_ = 0;
  return {};
}

Status RotatingWriter::rotateLocked() {
  (void)file_.close();
  fs::path backup = opts_.file.parent_path() / backupName(opts_.file, opts_.now());
  std::error_code ec;
  fs::rename(opts_.file, backup, ec);
  // A log file that has disappeared leaves nothing to move aside, so rotation carries on and
  // creates a new one.
  if (ec && ec != std::errc::no_such_file_or_directory) return fail(Error::fromErrno(ec.value()));
  auto f = platform::File::openPrivate(opts_.file, platform::File::Mode::CreateTruncate);
  if (!f) return fail(f.error());
  file_ = std::move(*f);
  size_ = 0;
  pruneLocked();
  return {};
}

void RotatingWriter::pruneLocked() {
  const std::string prefix = opts_.file.stem().string() + "-";
  const std::string ext = opts_.file.extension().string();
  struct Backup {
    fs::path path;
    system_clock::time_point when;
  };
  std::vector<Backup> backups;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(opts_.file.parent_path(), ec)) {
    std::string name = entry.path().filename().string();
    if (name.size() <= prefix.size() + ext.size() || name.rfind(prefix, 0) != 0 ||
        name.compare(name.size() - ext.size(), ext.size(), ext) != 0)
      continue;
    // With prefix "client-" and ext ".log", client-2026-03-09T14-05-07.042.log leaves
    // 2026-03-09T14-05-07.042.
    std::string stamp = name.substr(prefix.size(), name.size() - prefix.size() - ext.size());
    std::tm tm{};
    int ms = 0;
    // A name that does not yield all seven numbers, such as client-notes.log, is skipped and so
    // never deleted.
    if (std::sscanf(stamp.c_str(), "%4d-%2d-%2dT%2d-%2d-%2d.%3d", &tm.tm_year, &tm.tm_mon,
                    &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &ms) != 7)
      continue;
    // std::tm counts years from 1900 and months from 0; timegm then reads the fields as UTC,
    // matching gmtime_r in backupName.
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    auto when = system_clock::from_time_t(timegm(&tm)) + std::chrono::milliseconds(ms);
    backups.push_back({entry.path(), when});
  }
  // Newest first, so i is the number of backups sorted ahead: with maxBackups 10, the entry at i =
  // 10 is the eleventh and goes.
  std::sort(backups.begin(), backups.end(),
            [](const Backup& a, const Backup& b) { return a.when > b.when; });
  const auto cutoff = opts_.now() - opts_.maxAge;
  for (size_t i = 0; i < backups.size(); ++i) {
    if (i >= opts_.maxBackups || backups[i].when < cutoff) fs::remove(backups[i].path, ec);
  }
}

Status RotatingWriter::write(std::string_view data) {
  std::lock_guard lk(mu_);
  if (!file_.isOpen()) {
    if (auto st = openLocked(); !st) return st;
  }
  // An empty file is not rotated, so a single write larger than maxBytes still goes through.
  // Landing exactly on maxBytes does not rotate either.
  if (size_ > 0 && size_ + data.size() > opts_.maxBytes) {
    if (auto st = rotateLocked(); !st) return st;
  }
  auto st = file_.write(data.data(), data.size());
  if (st) size_ += data.size();
  return st;
}

}  // namespace velmora::core
