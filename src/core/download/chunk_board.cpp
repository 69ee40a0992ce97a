// The board of a chunked transfer: which connection fetches which bytes, and
// the hand-overs between them that the steal policy decides.
#include <algorithm>

#include "core/download/chunk_shared.hpp"

namespace velmora::core {

DlChunkShared::DlChunkShared(const Context& task, const std::vector<ChunkRange>& ranges,
                             DlStealTuning tuning)
    : stop(Context::withCancel(task)),
      policy(tuning),
      liveWorkers(static_cast<int>(ranges.size())),
      speedWindow(tuning.speedWindow) {
  const auto now = DlClock::now();
  for (const auto& r : ranges) segs.emplace_back(stop, r.first, r.last, now, speedWindow);
  // takeWork tests stop and goes to sleep under mu, so taking mu here keeps the wake-up from
  // falling between the two. It also means a thread holding mu must not cancel stop, which would
  // deadlock.
  wakeOnStop = stop.onCancel([this] {
    std::lock_guard lk(mu);
    changed.notify_all();
  });
}

Context DlChunkShared::leaseOf(size_t i) {
  std::lock_guard lk(mu);
  return segs[i].lease;
}

DlSegBounds DlChunkShared::bounds(size_t i) {
  std::lock_guard lk(mu);
  return {segs[i].first, segs[i].next, segs[i].last};
}

void DlChunkShared::requestSent(size_t i) {
  std::lock_guard lk(mu);
  auto& s = segs[i];
  const auto now = DlClock::now();
  s.lastByte = now;
  s.meter.add(now, s.received);
}

void DlChunkShared::served(size_t) {
  std::lock_guard lk(mu);
  anyServed = true;
}

// Bytes are booked before they are written, so a steal that follows sees them as gone. With next
// 100, last 149 and n 80, room is 50: the caller gets 50 bytes at offset 100, next becomes 150 and
// endReached is true.
DlClaim DlChunkShared::claim(size_t i, size_t n) {
  std::lock_guard lk(mu);
  auto& s = segs[i];
  DlClaim c;
  c.offset = s.next;
  // A take-over sets last to next - 1, which makes room 0, so a worker still copying gets no more
  // bytes.
  const int64_t room = std::max<int64_t>(0, s.last - s.next + 1);
  c.bytes = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), room));
  s.next += static_cast<int64_t>(c.bytes);
  s.received += static_cast<int64_t>(c.bytes);
  const auto now = DlClock::now();
  if (c.bytes > 0) s.lastByte = now;
  s.meter.add(now, s.received);
  c.last = s.last;
  c.endReached = s.next > s.last;
  return c;
}

bool DlChunkShared::replaced(size_t i) {
  std::lock_guard lk(mu);
  return segs[i].replaced;
}

void DlChunkShared::finish(size_t i, DlSegState state) {
  std::lock_guard lk(mu);
  auto& s = segs[i];
  const auto now = DlClock::now();
  s.finished = true;
  s.state = state;
  // viewsLocked reports this frozen rate once the segment is finished. Without a meter reading it
  // falls back to the average since began, retry pauses included; the time test avoids dividing by
  // zero.
  s.finalSpeed = s.meter.rate(now);
  if (!s.finalSpeed && s.received > 0 && now > s.began)
    s.finalSpeed =
        static_cast<double>(s.received) / std::chrono::duration<double>(now - s.began).count();
  changed.notify_all();
}

bool DlChunkShared::yieldIfServedElsewhere(size_t i) {
  std::lock_guard lk(mu);
  if (!dlRefusalYields(anyServed, liveWorkers)) return false;
  // next and last stay as they are, so a later takeWork can hand out the unclaimed remainder.
  segs[i].state = DlSegState::Orphan;
  segs[i].finished = true;
  changed.notify_all();
  return true;
}

void DlChunkShared::workerEnded() {
  std::lock_guard lk(mu);
  --liveWorkers;
  changed.notify_all();
}

void DlChunkShared::observe() {
  std::lock_guard lk(mu);
  const auto now = DlClock::now();
  policy.observe(now, viewsLocked(now));
}

std::vector<DlSegView> DlChunkShared::viewsLocked(DlClock::time_point now) const {
  std::vector<DlSegView> out;
  out.reserve(segs.size());
  for (const auto& s : segs) {
    DlSegView v;
    v.next = s.next;
    v.last = s.last;
    v.state = s.state;
    v.speed = s.finished ? s.finalSpeed : s.meter.rate(now);
    v.quiet = now - s.lastByte;
    out.push_back(v);
  }
  return out;
}

bool DlChunkShared::workLeftLocked() const {
  for (const auto& s : segs) {
    // An unfinished owner may still be split, replaced or orphaned, so an idle worker has to wait
    // for it.
    if (s.state == DlSegState::Owned && !s.finished) return true;
    if (s.state == DlSegState::Orphan && s.next <= s.last) return true;
  }
  return false;
}

std::optional<size_t> DlChunkShared::takeWork() {
  std::optional<Context> toCancel;
  std::optional<size_t> taken;
  {
    std::unique_lock lk(mu);
    for (;;) {
      if (stop.done()) return std::nullopt;
      const auto now = DlClock::now();
      // Planning and applying happen under one lock, so no claim can move next in between.
      const DlStealPlan plan = policy.plan(now, viewsLocked(now));
      if (plan.move != DlStealMove::None) {
        auto& v = segs[plan.victim];
        switch (plan.move) {
          case DlStealMove::TakeOrphan:
            v.last = v.next - 1;
            v.state = DlSegState::Closed;
            break;
          case DlStealMove::Replace:
            v.last = v.next - 1;
            v.replaced = true;
            toCancel = v.lease;
            break;
          case DlStealMove::Split:
            // A victim at next 400 with plan.first 700 keeps 400 to 699 and its running request;
            // claim cuts the body off there.
            v.last = plan.first - 1;
            break;
          case DlStealMove::None:
            break;
        }
        segs.emplace_back(stop, plan.first, plan.last, now, speedWindow);
        taken = segs.size() - 1;
        changed.notify_all();
        break;
      }
      if (!workLeftLocked()) return std::nullopt;
      // Rates and quiet times change without a notification, so the wait is bounded and the plan
      // is computed afresh.
      changed.wait_for(lk, policy.tuning().idleRecheck);
    }
  }
  // Outside the lock: cancelling runs the request's own cancel hooks.
  if (toCancel) toCancel->cancel();
  return taken;
}

}  // namespace velmora::core
