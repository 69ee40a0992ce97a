#pragma once
// Handing work to the GTK main thread. Toolkit calls are only made there;
// callers on other threads wait for the answer.
#include <functional>
#include <future>

namespace velmora::platform::gtk {

// Marks the calling thread as the one that runs the toolkit.
void adoptMainThread();
bool onMainThread();

// Runs fn on the main thread (directly when already there) without waiting.
void post(std::function<void()> fn);

// Runs fn on the main thread and waits for its result.
template <class F>
auto call(F fn) -> decltype(fn()) {
  using T = decltype(fn());
  if (onMainThread()) return fn();
  auto task = std::make_shared<std::packaged_task<T()>>(std::move(fn));
  auto result = task->get_future();
  post([task] { (*task)(); });
  return result.get();
}

}  // namespace velmora::platform::gtk
