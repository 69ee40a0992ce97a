#pragma once
// Cancellation tokens with optional deadlines, shaped after request contexts:
// a token is done when it is cancelled, its deadline passes, or its parent is
// done. Copies share state. Waiting goes through waitFor so that cancellation
// cuts every pause short.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "core/errors/error.hpp"

namespace velmora::core {

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // A token that is never done.
  static Context background();
  // A child that is done when cancel() is called on it or its parent is done.
  static Context withCancel(const Context& parent);
  // A child with a deadline (the earlier of its own and the parent's counts).
  static Context withTimeout(const Context& parent, Clock::duration timeout);

  // Cancels this token and every child made from it. Idempotent.
  void cancel() const;

  bool done() const;
  // True when this token (or an ancestor) was cancelled, as opposed to timed out.
  bool cancelled() const;
  // errCancelled() or errDeadlineExceeded() once done.
  std::optional<Error> err() const;
  std::optional<Clock::time_point> deadline() const;

  // Waits up to d; returns true when the token became done (then stop waiting).
  bool waitFor(Clock::duration d) const;

  // Runs fn once when the token is cancelled (not on deadline expiry, which
  // is noticed by polling done()). Runs at once if already cancelled. The
  // returned handle removes the callback when destroyed.
  class Subscription {
   public:
    Subscription() = default;
    Subscription(Subscription&&) noexcept = default;
    Subscription& operator=(Subscription&&) noexcept = default;
    ~Subscription();

   private:
    friend class Context;
    std::function<void()> release_;
  };
  [[nodiscard]] Subscription onCancel(std::function<void()> fn) const;

 private:
  struct State;
  explicit Context(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
};

}  // namespace velmora::core
