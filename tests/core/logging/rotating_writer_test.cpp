/*
 * Drives a size-limited log writer against real files in a temporary directory and checks which
 * files remain and what they hold. Where backup names or ages matter, the writer takes its time
 * from a ManualClock, so a test can predict a backup's exact name and plant files of a chosen age
 * beforehand. namesIn returns the directory as a sorted set, which keeps the checks independent of
 * listing order.
 */
#include "core/logging/rotating_writer.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "support/temp_dir.hpp"

namespace velmora::core {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;

using velmora::testing::TempDir;

std::set<std::string> namesIn(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// A clock the test moves by hand.
struct ManualClock {
  system_clock::time_point now =
      system_clock::from_time_t(1773065107) + std::chrono::milliseconds(42);
};

TEST(RotatingWriter, BackupNameCarriesUTCTimeWithMilliseconds) {
  // 2026-03-09T14:05:07.042Z
  auto t = system_clock::from_time_t(1773065107) + std::chrono::milliseconds(42);
  // The directory is dropped, the stamp goes between stem and extension, and the colons of the
  // time become dashes.
  EXPECT_EQ(RotatingWriter::backupName("/x/client.log", t), "client-2026-03-09T14-05-07.042.log");
}

TEST(RotatingWriter, MovesTheFileAsideBeforeItWouldPass5MiB) {
  TempDir dir;
  ManualClock clock;
  RotatingWriter::Options opts;
  opts.file = dir.path() / "client.log";
  opts.now = [&] { return clock.now; };
  RotatingWriter w(opts);
  const std::string line(1024 * 1024, 'a');  // 1 MiB
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(w.write(line));
  EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"client.log"});
  EXPECT_EQ(fs::file_size(opts.file), 5u * 1024 * 1024);  // exactly at the limit: no rotation yet
  // 5 MiB plus one byte would pass the limit, so the full file is renamed first and the fresh one
  // holds just this byte.
  ASSERT_TRUE(w.write("b"));
  EXPECT_EQ(namesIn(dir.path()),
            (std::set<std::string>{"client.log", "client-2026-03-09T14-05-07.042.log"}));
  EXPECT_EQ(fs::file_size(opts.file), 1u);
  EXPECT_EQ(fs::file_size(dir.path() / "client-2026-03-09T14-05-07.042.log"), 5u * 1024 * 1024);
}

TEST(RotatingWriter, AppendsToAnExistingFile) {
  TempDir dir;
  { std::ofstream(dir.path() / "client.log") << "old\n"; }
  RotatingWriter::Options opts;
  opts.file = dir.path() / "client.log";
  RotatingWriter w(opts);
  ASSERT_TRUE(w.write("new\n"));
  // The writer is still open here, so the text has to reach the file during write, not when the
  // writer is destroyed.
  std::ifstream in(opts.file);
  std::string all((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(all, "old\nnew\n");
}

TEST(RotatingWriter, KeepsTheTenNewestAndNothingOlderThan30Days) {
  TempDir dir;
  ManualClock clock;
  // Old leftovers: one 40 days old, one 29 days old.
  auto stamp = [&](system_clock::time_point t) {
    return RotatingWriter::backupName("client.log", t);
  };
  // Both leftovers are created moments apart, so only the stamps in their names set their ages
  // apart.
  const std::string ancient = stamp(clock.now - std::chrono::hours(24 * 40));
  const std::string recent = stamp(clock.now - std::chrono::hours(24 * 29));
  std::ofstream(dir.path() / ancient) << "x";
  std::ofstream(dir.path() / recent) << "x";
  std::ofstream(dir.path() / "unrelated.txt") << "x";

  RotatingWriter::Options opts;
  opts.file = dir.path() / "client.log";
  opts.maxBytes = 10;
  // Captured by reference, so moving clock.now later changes the time the writer sees.
  opts.now = [&] { return clock.now; };
  RotatingWriter w(opts);
  // Fills the 10-byte limit exactly, so the single byte that follows forces a rotation.
  ASSERT_TRUE(w.write("0123456789"));
  ASSERT_TRUE(w.write("x"));  // first rotation prunes the 40-day-old file
  auto names = namesIn(dir.path());
  EXPECT_EQ(names.count(ancient), 0u);
  EXPECT_EQ(names.count(recent), 1u);

  // The file holds 1 byte at the start, so the first write would make 11 and each later one 20:
  // every round rotates. With the earlier rotation and the 29-day-old file that makes 14 backups,
  // of which ten may stay. The one-second step gives each backup its own stamp.
  for (int i = 0; i < 12; ++i) {
    clock.now += std::chrono::seconds(1);
    ASSERT_TRUE(w.write("0123456789"));
  }
  names = namesIn(dir.path());
  size_t backups = 0;
  // Searching back from position 0 can match only at the start of the name, so client.log is not
  // counted.
  for (const auto& n : names)
    if (n.rfind("client-", 0) == 0) ++backups;
  EXPECT_EQ(backups, 10u);
  EXPECT_EQ(names.count(recent), 0u) << "the oldest backup goes first";
  EXPECT_EQ(names.count("unrelated.txt"), 1u);
  EXPECT_EQ(names.count("client.log"), 1u);
}

}  // namespace
}  // namespace velmora::core
