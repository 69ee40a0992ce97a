#pragma once
// The hidden, registered temporary file that a transfer writes into: named
// by a fresh identifier, in the target's folder.
#include <string>

namespace velmora::core {

struct DlTempName {
  std::string id;
  std::string dir;
  std::string path;  // dir joined with id
};

// After creation: registered (for the start-up sweep) and hidden.
void dlAdoptTemp(const DlTempName& t);
// After giving up: deleted and unregistered.
void dlDiscardTemp(const DlTempName& t);

// Discards the temporary file when the transfer leaves by any path (a fault
// included) without having committed it or kept it for a later commit.
class DlTempGuard {
 public:
  DlTempGuard() = default;
  explicit DlTempGuard(DlTempName t) : t_(std::move(t)), active_(true) {}
  DlTempGuard(const DlTempGuard&) = delete;
  DlTempGuard& operator=(const DlTempGuard&) = delete;
  ~DlTempGuard() { discard(); }
  void adopt(DlTempName t) {
    t_ = std::move(t);
    active_ = true;
  }
  bool active() const { return active_; }
  const DlTempName& name() const { return t_; }
  void discard() {
    if (active_) dlDiscardTemp(t_);
    active_ = false;
  }
  // Committed, or left for a later commit: nothing to clean up.
  void release() { active_ = false; }

 private:
  DlTempName t_;
  bool active_ = false;
};

}  // namespace velmora::core
