#pragma once
// The cancel functions of running processing and fission tasks, by task id.
// The pages may cancel a job right after sending it, and the cancel can reach
// us before the job's own request does; such a cancel is kept for a while and
// ends the first task then registered under its id, so one cancel is enough.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace velmora::core {

class ProcCancels {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // Long enough for a request held up on a busy machine, short enough that
  // a cancel which crossed its job's reply does not linger into a retry.
  static constexpr std::chrono::seconds kEarlyCancelLife{15};
  // The pages run a handful of jobs at once; a flood of cancels for ids that
  // never come cannot grow this past a few kilobytes.
  static constexpr std::size_t kMaxEarlyCancels = 64;

  explicit ProcCancels(Clock clock = std::chrono::steady_clock::now) : clock_(std::move(clock)) {}
  ProcCancels(const ProcCancels&) = delete;
  ProcCancels& operator=(const ProcCancels&) = delete;

  // Registers a task's cancel under id, replacing an entry with that id; a
  // cancel kept for id is used up and runs cancel before this returns.
  // Returns the ticket that removes this registration (and no later one).
  uint64_t add(const std::string& id, std::function<void()> cancel);
  void remove(const std::string& id, uint64_t ticket);

  // Cancels the task running under id, or keeps the cancel for the task yet
  // to come. Never blocks on the task.
  void cancel(const std::string& id);

  // Cancels kept right now (expired ones not counted).
  std::size_t kept();

 private:
  struct Entry {
    uint64_t ticket = 0;
    std::function<void()> cancel;
  };
  struct Early {
    std::string id;
    std::chrono::steady_clock::time_point at;
  };
  void pruneLocked(std::chrono::steady_clock::time_point now);

  Clock clock_;
  std::mutex mu_;
  std::map<std::string, Entry> running_;
  std::deque<Early> early_;  // oldest first
  uint64_t nextTicket_ = 0;
};

}  // namespace velmora::core
