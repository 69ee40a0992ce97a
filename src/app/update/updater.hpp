#pragma once
// The host's self-update: the release check, and download, verification,
// replacement and restart of the running executable, one at a time.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/update/download.hpp"
#include "app/update/release_statement.hpp"
#include "app/update/replace.hpp"
#include "app/update/update_url.hpp"
#include "core/errors/error.hpp"
#include "core/events/event_sink.hpp"
#include "localserver/json_text.hpp"

namespace velmora::app::update {

inline constexpr const char* kProgressEvent = "app:update:progress";
inline constexpr const char* kReadyPipeVariable = "VELMORA_UPDATE_READY_FD";
inline constexpr const char* kBusyText = "已有更新正在进行";

struct UpdaterSettings {
  // Without a key every update is refused.
  std::optional<PublicKey> publicKey;
  AddressRule addressRule = AddressRule::HttpsOnly;
  // Where the release check asks (the built-in API base).
  std::string checkBase;
  std::string target = kReleaseTarget;
  std::chrono::milliseconds readyLimit{30'000};
  FetchLimits fetchLimits;
  // Tests replace these; the defaults are the real file system and /proc/self/exe.
  FileLayer* files = nullptr;
  std::function<core::Result<std::filesystem::path>()> executablePath;
  std::function<bool(const std::filesystem::path&)> folderWritable;
};

class Updater {
 public:
  explicit Updater(UpdaterSettings settings);

  // Where progress goes; set once the local service exists.
  void setEvents(core::EventSink* sink) { events_.store(sink); }

  core::Result<localserver::Payload> check() const;

  // Everything up to a running successor that reported ready. On success the
  // caller quits this process; on failure the running build is unchanged.
  core::Status downloadAndUpdate(const std::string& url);

 private:
  core::Status run(const std::string& url);
  void emitProgress(uint64_t received, uint64_t total, bool final);

  UpdaterSettings settings_;
  std::atomic<bool> busy_{false};
  std::atomic<core::EventSink*> events_{nullptr};
  int lastPercent_ = -1;
  std::chrono::steady_clock::time_point lastEmit_{};
};

// Turns the build setting (base64 of the raw 32 bytes) into a key; nothing for "".
std::optional<PublicKey> keyFromSetting(std::string_view base64);

}  // namespace velmora::app::update
