#pragma once
// State shared by the workers of one chunked transfer.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "core/context/context.hpp"
#include "core/download/engine_internal.hpp"
#include "core/errors/error.hpp"

namespace velmora::core {

// Chunk failures that show the server does not honour ranges wrap this.
const Error& errRangeRejected();

// Structured, cancellation and deadline errors beat the others.
bool dlChunkErrorWins(const Error& e);
// The first winning error in arrival order, else the first error.
std::optional<Error> dlChooseChunkError(const std::vector<Error>& inArrivalOrder);

struct DlChunkShared {
  explicit DlChunkShared(const Context& task) : stop(Context::withCancel(task)) {}

  std::atomic<int64_t> written{0};
  // The stop signal: a child of the task, so that firing it (or cancelling
  // the task) interrupts every request and pause of every worker at once.
  Context stop;

  void fireStop() { stop.cancel(); }
  void pushError(Error e) {
    std::lock_guard lk(mu);
    errors.push_back(std::move(e));
  }
  std::vector<Error> errorsInOrder() const {
    std::lock_guard lk(mu);
    return errors;
  }

 private:
  mutable std::mutex mu;
  std::vector<Error> errors;
};

}  // namespace velmora::core
