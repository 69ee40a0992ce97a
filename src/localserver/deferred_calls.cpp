/*
 * Tracks calls by id from start to finish, so their outcome can be asked for later. begin marks an
 * id as running; finish replaces that mark with a stored envelope and queues an expiry entry. No
 * timer drops old outcomes: finish, lookup and kept each prune under the same mutex that guards
 * the shared maps and queue.
 */
#include "localserver/deferred_calls.hpp"

namespace velmora::localserver {

bool validCallID(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

Payload envelopeOf(const CallOutcome& outcome) {
  Payload env = Payload::object();
  env["ok"] = outcome.ok;
  if (outcome.ok)
    env["data"] = outcome.data;
  else
    env["error"] = outcome.error;
  return env;
}

Payload resultEventOf(std::string_view id, const CallOutcome& outcome) {
  Payload ev = Payload::object();
  ev["call"] = std::string(id);
  ev["ok"] = outcome.ok;
  if (outcome.ok)
    ev["data"] = outcome.data;
  else
    ev["error"] = outcome.error;
  return ev;
}

DeferredCalls::DeferredCalls(Clock clock) : clock_(std::move(clock)) {}

bool DeferredCalls::begin(const std::string& id) {
  std::lock_guard lk(mu_);
  if (!running_.insert(id).second) return false;
  // The old outcome's entry stays in order_; prune later discards it as stale.
  done_.erase(id);
  return true;
}

void DeferredCalls::finish(const std::string& id, const CallOutcome& outcome) {
  auto now = clock_();
  std::lock_guard lk(mu_);
  running_.erase(id);
  // Tells apart outcomes that share an id: if "a" ends as 1, is reused and ends as 2, entry 1 no
  // longer matches and cannot remove the newer outcome.
  uint64_t seq = ++nextSeq_;
  done_[id] = Kept{envelopeOf(outcome), seq};
  order_.push_back(Ended{id, seq, now});
  prune(now);
}

DeferredCalls::Lookup DeferredCalls::lookup(const std::string& id) {
  std::lock_guard lk(mu_);
  prune(clock_());
  if (running_.count(id)) return {State::Running, {}};
  auto it = done_.find(id);
  if (it == done_.end()) return {};
  return {State::Done, it->second.envelope};
}

size_t DeferredCalls::kept() {
  std::lock_guard lk(mu_);
  prune(clock_());
  return done_.size();
}

void DeferredCalls::prune(std::chrono::steady_clock::time_point now) {
  while (!order_.empty()) {
    const Ended& oldest = order_.front();
    auto it = done_.find(oldest.id);
    bool stale = it == done_.end() || it->second.seq != oldest.seq;
    if (!stale) {
      bool expired = now - oldest.at >= kRetention;
      // Entries are queued as calls end, so the first live one within both limits stops the scan.
      // With 4097 unexpired outcomes, one is erased and the loop stops at 4096.
      if (!expired && done_.size() <= kMaxKept) break;
      done_.erase(it);
    }
    order_.pop_front();
  }
}

Handler callResultsMethod(DeferredCalls& calls, std::string instance) {
  // The handler keeps this pointer, so calls must outlive it.
  DeferredCalls* registry = &calls;
  return withBodyFields([registry, instance](const BodyFields& f) -> core::Result<Payload> {
    std::vector<std::string> ids;
    if (auto st = f.textList("calls", ids); !st) return core::fail(st.error());
    Payload results = Payload::object();
    for (const auto& id : ids) {
      // Each lookup locks separately, so the results are not one snapshot. A missing "calls" key
      // gives empty results.
      auto found = registry->lookup(id);
      switch (found.state) {
        case DeferredCalls::State::Running:
          results[id] = "running";
          break;
        case DeferredCalls::State::Done:
          results[id] = std::move(found.envelope);
          break;
        case DeferredCalls::State::Unknown:
          results[id] = "unknown";
          break;
      }
    }
    Payload out = Payload::object();
    out["host"] = instance;
    out["results"] = std::move(results);
    return out;
  });
}

}  // namespace velmora::localserver
