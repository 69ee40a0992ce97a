/*
 * Runs toolchain installs against a development cloud and checks what they request, log, emit and
 * leave on disk. One cloud serves a whole suite: SetUpTestSuite starts it, and SetUp resets it and
 * points the API base at it before each test, or skips the test if there is no cloud. Toolchains
 * from makeToolchain emit into the fixture's sink. The sink and the log recorder guard their lists
 * with a mutex and hand out copies, so a test can read them while an install is still running.
 */
#include "toolchain_fixture.hpp"

#include <httplib.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/cloud/api_base.hpp"
#include "core/toolchain/runtime_layout.hpp"
#include "support/time_scale.hpp"

namespace velmora::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

DevCloud* ToolchainTest::cloud_ = nullptr;

void RecordingSink::Emit(std::string_view event, const nlohmann::ordered_json& payload) {
  // The time is read under the lock, so the list is in time order. The payload is kept as its
  // text, which preserves the member order of the ordered JSON.
  std::lock_guard lk(mu_);
  events_.push_back({std::chrono::steady_clock::now(), std::string(event), payload.dump()});
}

std::vector<std::string> RecordingSink::frames(std::string_view event) const {
  std::lock_guard lk(mu_);
  std::vector<std::string> out;
  for (const auto& e : events_)
    if (e.event == event) out.push_back(e.payload);
  return out;
}

std::vector<std::pair<std::chrono::steady_clock::time_point, nlohmann::json>>
RecordingSink::timedFrames(std::string_view event) const {
  std::lock_guard lk(mu_);
  std::vector<std::pair<std::chrono::steady_clock::time_point, nlohmann::json>> out;
  // Parsing into plain json sorts the members by key, so a check on their order has to use frames
  // instead.
  for (const auto& e : events_)
    if (e.event == event) out.emplace_back(e.at, nlohmann::json::parse(e.payload));
  return out;
}

void RecordingSink::clear() {
  std::lock_guard lk(mu_);
  events_.clear();
}

// The header declares observer_ last: it is registered once the mutex and the list exist, and
// destroyed before them.
LogLines::LogLines()
    : observer_([this](std::string_view l) {
        std::lock_guard lk(mu_);
        lines_.emplace_back(l);
      }) {}

std::vector<std::string> LogLines::all() const {
  std::lock_guard lk(mu_);
  return lines_;
}

bool LogLines::contains(std::string_view text) const {
  // Takes no lock here, because count locks the same mutex, which is not recursive.
  return count(text) > 0;
}

size_t LogLines::count(std::string_view text) const {
  std::lock_guard lk(mu_);
  size_t n = 0;
  for (const auto& l : lines_)
    if (l.find(text) != std::string::npos) ++n;
  return n;
}

void ToolchainTest::SetUpTestSuite() {
  // Leaves cloud_ null, which is the sign SetUp uses to skip.
  if (!devCloudAvailable()) return;
  cloud_ = new DevCloud();
}

void ToolchainTest::TearDownTestSuite() {
  delete cloud_;
  // Cleared so that a later suite sharing this static does not find a dangling pointer.
  cloud_ = nullptr;
}

void ToolchainTest::SetUp() {
  // GTEST_SKIP returns from SetUp, so the null pointer is not used below, and the test body does
  // not run.
  if (!cloud_) GTEST_SKIP() << "node or tools/devcloud missing";
  cloud_->post("/__admin/reset", nlohmann::json::object());
  core::setAPIBase(cloud_->base());
}

std::string ToolchainTest::config() const {
  return cloud_->runtimeConfig().dump();
}

std::unique_ptr<core::Toolchain> ToolchainTest::makeToolchain(core::ToolchainOptions options) {
  options.stagedSelfTest.pause = 10ms;
  return std::make_unique<core::Toolchain>(sink_, std::move(options));
}

// A null status marks a request whose reply is still under way. The list is polled every 20 ms
// until no such entry is left; at the deadline it is returned as it is, null statuses included. An
// empty list counts as ended and returns at once.
nlohmann::json ToolchainTest::archiveRequests() const {
  auto deadline = std::chrono::steady_clock::now() + budget(10s);
  for (;;) {
    nlohmann::json all = cloud_->requests("/static/runtime");
    bool ended = true;
    for (const auto& r : all)
      if (r["status"].is_null()) ended = false;
    if (ended || std::chrono::steady_clock::now() > deadline) return all;
    std::this_thread::sleep_for(20ms);
  }
}

void ToolchainTest::clearRequests() const {
  cloud_->del("/__admin/requests");
}

std::string ToolchainTest::archiveBytes(const std::string& name) const {
  nlohmann::json c = cloud_->runtimeConfig();
  std::string path = c["files"][name]["url"];
  httplib::Client client("127.0.0.1", cloud_->port());
  auto r = client.Get(path);
  if (!r || r->status != 200) throw std::runtime_error("archive " + path);
  return r->body;
}

void ToolchainTest::force(const std::string& path, nlohmann::json rule) const {
  // Overrides a path already in the rule, whereas a method given by the caller is kept and only
  // defaults to GET.
  rule["path"] = path;
  if (!rule.contains("method")) rule["method"] = "GET";
  cloud_->post("/__admin/force", rule);
}

std::string readBytes(const fs::path& p) {
  // A file that cannot be opened gives an empty string, just as an empty file does.
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeBytes(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Compares the installed files with the ones in /usr/bin byte for byte, and also requires that the
// downloaded archives are gone. Failures do not stop the loop, so one call reports everything that
// is wrong.
void expectInstalled(const fs::path& dir, const std::string& version) {
  for (std::string_view name : core::runtimeFiles) {
    fs::path exe = core::runtimeExecutable(dir, name);
    EXPECT_EQ(readBytes(exe), readBytes(fs::path("/usr/bin") / name)) << name;
    EXPECT_EQ(readBytes(core::runtimeMarker(dir, name)), "1") << name;
    EXPECT_EQ(fs::status(exe).permissions() & fs::perms::all, fs::perms(0755)) << name;
    EXPECT_EQ(fs::status(core::runtimeMarker(dir, name)).permissions() & fs::perms::all,
              fs::perms(0644));
    EXPECT_FALSE(fs::exists(core::runtimeArchive(dir, name)));
  }
  EXPECT_EQ(readBytes(dir / "version.txt"), version);
  EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms(0755));
}

}  // namespace velmora::testing
