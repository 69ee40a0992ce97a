#pragma once
// Installs against the development cloud into a temporary toolchain folder,
// with the events and log lines the installer produced.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/events/event_sink.hpp"
#include "core/logging/log.hpp"
#include "core/toolchain/toolchain.hpp"
#include "support/dev_cloud.hpp"
#include "support/temp_dir.hpp"

namespace velmora::testing {

class RecordingSink : public core::EventSink {
 public:
  void Emit(std::string_view event, const nlohmann::ordered_json& payload) override;
  // The payloads of one event, as sent.
  std::vector<std::string> frames(std::string_view event) const;
  // The same with the moment each was sent.
  std::vector<std::pair<std::chrono::steady_clock::time_point, nlohmann::json>> timedFrames(
      std::string_view event) const;
  void clear();

 private:
  mutable std::mutex mu_;
  struct Sent {
    std::chrono::steady_clock::time_point at;
    std::string event, payload;
  };
  std::vector<Sent> events_;
};

class LogLines {
 public:
  LogLines();
  std::vector<std::string> all() const;
  bool contains(std::string_view text) const;
  size_t count(std::string_view text) const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
  core::LogObserver observer_;
};

class ToolchainTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;

  static DevCloud& cloud() { return *cloud_; }

  // The cloud's configuration now, as the pages pass it on.
  std::string config() const;
  // A toolchain with short pauses; limits as given.
  std::unique_ptr<core::Toolchain> makeToolchain(core::ToolchainOptions options = {});
  core::Status install(core::Toolchain& t) { return t.install(config(), dir()); }

  std::filesystem::path dir() const { return root_.path() / "runtime" / "ffmpeg"; }
  std::filesystem::path staging() const { return root_.path() / "runtime" / "ffmpeg.tmp"; }

  // Archive requests (both sources) since the last clearRequests, each once
  // its reply has ended.
  nlohmann::json archiveRequests() const;
  void clearRequests() const;
  // The archive bytes of name as the cloud serves them.
  std::string archiveBytes(const std::string& name) const;
  // POST /__admin/force with path and the given extra members.
  void force(const std::string& path, nlohmann::json rule) const;

  RecordingSink sink_;
  TempDir root_;

 private:
  static DevCloud* cloud_;
};

// Both files equal Debian's, with markers and the version file.
void expectInstalled(const std::filesystem::path& dir, const std::string& version);
std::string readBytes(const std::filesystem::path& p);
void writeBytes(const std::filesystem::path& p, const std::string& bytes);

}  // namespace velmora::testing
