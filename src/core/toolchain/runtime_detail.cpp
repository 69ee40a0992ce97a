/*
 * Collects the installer's state (file, source, pass, bytes, recent arrivals) and emits it as one
 * JSON payload. The setters update the shared fields and, apart from file(), end in send(), which
 * also works out speed and remaining time. failed() builds its own closing payload instead.
 */
#include "core/toolchain/runtime_detail.hpp"

#include <fmt/format.h>

#include <cmath>
#include <nlohmann/json.hpp>

namespace velmora::core {

namespace {

constexpr auto kWindow = std::chrono::seconds(2);
constexpr auto kEvery = std::chrono::milliseconds(250);

}  // namespace

void RuntimeDetail::file(std::string name, size_t index, size_t count) {
  file_ = std::move(name);
  index_ = index;
  count_ = count;
  held_ = total_ = 0;
  samples_.clear();
}

void RuntimeDetail::phase(const std::string& phase) {
  send(phase, false);
}

// Old samples are dropped so that the idle time between attempts does not lower the new attempt's
// speed.
void RuntimeDetail::attemptStarted(const RuntimeAttempt& attempt) {
  source_ = attempt.source;
  pass_ = attempt.pass;
  samples_.clear();
  send("download", false);
}

// The phase stays as it was. attempts_ is not cleared by file(), so it gathers the failures of the
// whole installation for failed().
void RuntimeDetail::attemptFailed(const RuntimeAttempt& attempt) {
  lastError_ = fmt::format("{} 第 {} 轮：{}（{}）", attempt.source, attempt.pass,
                           attempt.error ? attempt.error->message() : std::string(), attempt.label);
  attempts_.push_back(lastError_);
  send(phase_, true);
}

void RuntimeDetail::bytes(uint64_t held, uint64_t total) {
  auto now = now_();
  // The samples must not decrease: send() subtracts the oldest count from the newest, and an
  // unsigned difference would wrap.
  if (!samples_.empty() && held < samples_.back().second) samples_.clear();  // started over
  held_ = held;
  total_ = total;
  samples_.emplace_back(now, held);
  while (samples_.size() > 1 && now - samples_.front().first > kWindow) samples_.pop_front();
  // lastSent_ is set by every send(), so a phase change also holds back the next byte report for
  // 250 ms.
  if (now - lastSent_ >= kEvery) send("download", false);
}

void RuntimeDetail::failed(const Error& err) {
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  payload["file"] = file_;
  payload["index"] = index_;
  payload["count"] = count_;
  payload["phase"] = "failed";
  payload["error"] = err.message();
  payload["attempts"] = attempts_;
  sink_.Emit(kRuntimeDetailEvent, payload);
}

void RuntimeDetail::send(const std::string& phase, bool withError) {
  phase_ = phase;
  lastSent_ = now_();
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  payload["file"] = file_;
  payload["index"] = index_;
  payload["count"] = count_;
  payload["phase"] = phase;
  payload["source"] = source_;
  payload["pass"] = pass_;
  payload["bytes"] = held_;
  payload["total"] = total_;
  // Samples of 1,000,000 bytes and, 2 s later, 5,000,000 give 2,000,000 bytes per second; with a
  // total of 9,000,000, eta_seconds is 2.
  double rate = 0;
  if (samples_.size() > 1) {
    double seconds =
        std::chrono::duration<double>(samples_.back().first - samples_.front().first).count();
    if (seconds > 0)
      rate = static_cast<double>(samples_.back().second - samples_.front().second) / seconds;
  }
  payload["bytes_per_sec"] = static_cast<uint64_t>(std::llround(rate));
  // An unknown total is 0 and fails this test, so eta_seconds is left out and the unsigned
  // subtraction cannot wrap.
  if (rate > 0 && total_ > held_)
    payload["eta_seconds"] = std::llround(static_cast<double>(total_ - held_) / rate);
  if (withError) payload["error"] = lastError_;
  sink_.Emit(kRuntimeDetailEvent, payload);
}

}  // namespace velmora::core
