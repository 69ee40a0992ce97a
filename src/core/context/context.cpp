/*
 * Implements tokens as shared states linked from child to parent. Cancellation is pushed down
 * through callbacks that each child registers with its parent, which wakes waiters, while
 * deadlines are looked up through the parents when asked for. A child keeps its parent alive, but
 * the parent knows the child only weakly.
 */
#include "core/context/context.hpp"

#include <condition_variable>
#include <map>
#include <mutex>

namespace velmora::core {

struct Context::State {
  std::shared_ptr<State> parent;
  std::optional<Clock::time_point> ownDeadline;

  mutable std::mutex mu;
  mutable std::condition_variable cv;
  bool cancelledFlag = false;
  std::map<uint64_t, std::function<void()>> callbacks;
  uint64_t nextId = 1;
  // Keeps the parent's callback that forwards cancellation to us.
  std::optional<Subscription> parentLink;

  // The earliest deadline on the way up counts: 10 s here under a parent with 3 s left gives 3 s.
  std::optional<Clock::time_point> effectiveDeadline() const {
    std::optional<Clock::time_point> d = ownDeadline;
    if (parent) {
      auto pd = parent->effectiveDeadline();
      if (pd && (!d || *pd < *d)) d = pd;
    }
    return d;
  }

  bool isCancelled() const {
    for (const State* s = this; s; s = s->parent.get()) {
      std::lock_guard lk(s->mu);
      if (s->cancelledFlag) return true;
    }
    return false;
  }

  void fire() {
    std::map<uint64_t, std::function<void()>> cbs;
    {
      std::lock_guard lk(mu);
      if (cancelledFlag) return;
      cancelledFlag = true;
      // Taken out under the lock but run after it is released, so a callback may use this token or
      // drop its Subscription without deadlock.
      cbs.swap(callbacks);
    }
    cv.notify_all();
    for (auto& [id, fn] : cbs) fn();
  }
};

Context::Subscription::~Subscription() {
  if (release_) release_();
}

Context Context::background() {
  return Context(std::make_shared<State>());
}

Context Context::withCancel(const Context& parent) {
  auto s = std::make_shared<State>();
  s->parent = parent.s_;
  // A strong pointer in the parent's callback would form a cycle with the child's parent pointer,
  // and neither would be freed.
  std::weak_ptr<State> weak = s;
  s->parentLink = parent.onCancel([weak] {
    if (auto child = weak.lock()) child->fire();
  });
  return Context(std::move(s));
}

Context Context::withTimeout(const Context& parent, Clock::duration timeout) {
  Context c = withCancel(parent);
  c.s_->ownDeadline = Clock::now() + timeout;
  return c;
}

void Context::cancel() const {
  s_->fire();
}

bool Context::cancelled() const {
  return s_->isCancelled();
}

std::optional<Context::Clock::time_point> Context::deadline() const {
  return s_->effectiveDeadline();
}

bool Context::done() const {
  return err().has_value();
}

std::optional<Error> Context::err() const {
  // Cancellation is tested first, so a token both cancelled and expired reports cancelled.
  if (s_->isCancelled()) return errCancelled();
  if (auto d = s_->effectiveDeadline(); d && Clock::now() >= *d) return errDeadlineExceeded();
  return std::nullopt;
}

bool Context::waitFor(Clock::duration d) const {
  auto until = Clock::now() + d;
  if (auto dl = s_->effectiveDeadline(); dl && *dl < until) until = *dl;
  std::unique_lock lk(s_->mu);
  s_->cv.wait_until(lk, until, [&] { return s_->cancelledFlag; });
  // done() locks the same non-recursive mutex, so it must be released first.
  lk.unlock();
  return done();
}

Context::Subscription Context::onCancel(std::function<void()> fn) const {
  Subscription sub;
  {
    std::unique_lock lk(s_->mu);
    // Test and insertion share one lock with fire(), so a cancellation in between cannot miss fn.
    if (!s_->cancelledFlag) {
      uint64_t id = s_->nextId++;
      s_->callbacks.emplace(id, std::move(fn));
      std::weak_ptr<State> weak = s_;
      sub.release_ = [weak, id] {
        if (auto s = weak.lock()) {
          std::lock_guard lk2(s->mu);
          s->callbacks.erase(id);
        }
      };
      return sub;
    }
  }
  fn();
  return sub;
}

}  // namespace velmora::core
