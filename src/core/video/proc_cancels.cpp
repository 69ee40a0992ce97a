/*
 * Matches cancels with tasks by id, whichever of the two arrives first. A cancel that finds a
 * running entry calls its function; otherwise it waits in early_ until add uses it up or it
 * expires. One mutex guards both containers and stays held while a cancel function runs, so that
 * function must not call back into this object.
 */
#include "core/video/proc_cancels.hpp"

#include <algorithm>

namespace velmora::core {

void ProcCancels::pruneLocked(std::chrono::steady_clock::time_point now) {
  while (!early_.empty() && now - early_.front().at >= kEarlyCancelLife) early_.pop_front();
}

uint64_t ProcCancels::add(const std::string& id, std::function<void()> cancel) {
  std::lock_guard lock(mu_);
  pruneLocked(clock_());
  const uint64_t ticket = ++nextTicket_;
  auto early =
      std::find_if(early_.begin(), early_.end(), [&id](const Early& e) { return e.id == id; });
  const bool cancelNow = early != early_.end();
  if (cancelNow) early_.erase(early);
  Entry& entry = running_[id];
  entry = Entry{ticket, std::move(cancel)};
  if (cancelNow && entry.cancel) entry.cancel();
  return ticket;
}

void ProcCancels::remove(const std::string& id, uint64_t ticket) {
  std::lock_guard lock(mu_);
  auto it = running_.find(id);
  // The ticket keeps a finished task from removing its successor: once an id was registered with
  // tickets 1 and 2, removing 1 does nothing.
  if (it != running_.end() && it->second.ticket == ticket) running_.erase(it);
}

void ProcCancels::cancel(const std::string& id) {
  std::lock_guard lock(mu_);
  if (auto it = running_.find(id); it != running_.end()) {
    if (it->second.cancel) it->second.cancel();
    return;
  }
  const auto now = clock_();
  pruneLocked(now);
  // A repeated cancel for the same id keeps one entry and its life starts again.
  std::erase_if(early_, [&id](const Early& e) { return e.id == id; });
  early_.push_back(Early{id, now});
  if (early_.size() > kMaxEarlyCancels) early_.pop_front();
}

std::size_t ProcCancels::kept() {
  std::lock_guard lock(mu_);
  pruneLocked(clock_());
  return early_.size();
}

}  // namespace velmora::core
