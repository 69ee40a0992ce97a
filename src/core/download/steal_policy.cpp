#include "core/download/steal_policy.hpp"

#include <algorithm>

namespace velmora::core {

namespace {

double seconds(DlClock::duration d) {
  return std::chrono::duration<double>(d).count();
}

}  // namespace

void DlSpeedMeter::start(DlClock::time_point now) {
  samples_.clear();
  samples_.push_back({now, 0});
}

void DlSpeedMeter::add(DlClock::time_point now, int64_t totalBytes) {
  // Samples closer together than an eighth of the window are merged, so the
  // history stays a few entries long however small the pieces are.
  const auto merge = window_ / 8;
  if (samples_.size() >= 2 && now - samples_[samples_.size() - 2].at < merge)
    samples_.back() = {now, totalBytes};
  else
    samples_.push_back({now, totalBytes});
  // Keep one sample at or before the window's start as its anchor.
  while (samples_.size() > 2 && samples_[1].at <= now - window_) samples_.pop_front();
}

std::optional<double> DlSpeedMeter::rate(DlClock::time_point now) const {
  if (samples_.empty()) return std::nullopt;
  const auto span = now - samples_.front().at;
  if (span < window_ / 4 || span.count() <= 0) return std::nullopt;
  return static_cast<double>(samples_.back().bytes - samples_.front().bytes) / seconds(span);
}

bool dlIsRefusal(int status) {
  return status == 503 || status == 429;
}

bool dlRefusalYields(bool someRangeServed, int liveConnections) {
  return someRangeServed && liveConnections > 1;
}

std::optional<double> dlMedianSpeed(const std::vector<DlSegView>& segs) {
  std::vector<double> speeds;
  for (const auto& s : segs)
    if (s.speed) speeds.push_back(*s.speed);
  if (speeds.empty()) return std::nullopt;
  std::sort(speeds.begin(), speeds.end());
  const size_t n = speeds.size();
  return n % 2 ? speeds[n / 2] : (speeds[n / 2 - 1] + speeds[n / 2]) / 2;
}

void DlStealPolicy::observe(DlClock::time_point now, const std::vector<DlSegView>& segs) {
  slowSince_.resize(segs.size());
  const auto median = dlMedianSpeed(segs);
  for (size_t i = 0; i < segs.size(); ++i) {
    const auto& s = segs[i];
    const bool slow = s.state == DlSegState::Owned && s.remaining() > 0 && s.speed && median &&
                      *s.speed < t_.slowFraction * *median;
    if (!slow)
      slowSince_[i].reset();
    else if (!slowSince_[i])
      slowSince_[i] = now;
  }
}

DlStealPlan DlStealPolicy::plan(DlClock::time_point now, const std::vector<DlSegView>& segs) {
  observe(now, segs);
  // Refused bytes first: nobody is fetching them at all.
  for (size_t i = 0; i < segs.size(); ++i)
    if (segs[i].state == DlSegState::Orphan && segs[i].remaining() > 0)
      return {DlStealMove::TakeOrphan, i, segs[i].next, segs[i].last};

  // Then a range that is stalled or crawling: waiting for it wastes the others.
  std::optional<size_t> replace;
  for (size_t i = 0; i < segs.size(); ++i) {
    const auto& s = segs[i];
    if (s.state != DlSegState::Owned || s.remaining() == 0) continue;
    bool othersLater = false;
    for (size_t j = 0; j < segs.size(); ++j)
      if (j != i && segs[j].quiet < s.quiet) othersLater = true;
    const bool stalled = s.quiet >= t_.stallFor && othersLater;
    const bool slow = slowSince_[i] && now - *slowSince_[i] >= t_.slowFor;
    if ((stalled || slow) && (!replace || s.remaining() > segs[*replace].remaining())) replace = i;
  }
  if (replace) return {DlStealMove::Replace, *replace, segs[*replace].next, segs[*replace].last};

  // Else the far half of the range that would finish last, when that is far enough away.
  std::optional<size_t> best;
  double bestEta = 0;
  for (size_t i = 0; i < segs.size(); ++i) {
    const auto& s = segs[i];
    if (s.state != DlSegState::Owned || s.remaining() <= t_.minSplitBytes) continue;
    if (!s.speed || *s.speed <= 0) continue;  // not yet measured: no estimate to act on
    const double eta = static_cast<double>(s.remaining()) / *s.speed;
    if (eta <= seconds(t_.minFinishAway)) continue;
    if (!best || eta > bestEta) {
      best = i;
      bestEta = eta;
    }
  }
  if (!best) return {};
  const auto& v = segs[*best];
  const int64_t taken = v.remaining() / 2;
  return {DlStealMove::Split, *best, v.last - taken + 1, v.last};
}

}  // namespace velmora::core
