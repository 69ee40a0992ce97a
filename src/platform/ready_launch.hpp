#pragma once
// Starting a program that tells us, through an inherited pipe, when it is
// ready; and the program's side of that pipe.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/errors/error.hpp"

namespace velmora::platform {

// The message the started program writes once it is ready.
inline constexpr std::string_view kReadyMessage = "ready\n";

enum class ReadyOutcome {
  Ready,     // the message arrived
  Ended,     // the pipe closed or the program exited first
  TimedOut,  // neither within the limit
};

// A program started by startWithReadyPipe: in a session of its own, with an
// empty signal mask and default handlers, holding only descriptors 0-2 and
// the pipe's write end, whose number it finds in the environment variable.
class ReadyChild {
 public:
  ReadyChild() = default;
  ReadyChild(int pid, int readEnd) : pid_(pid), readEnd_(readEnd) {}
  ReadyChild(ReadyChild&& other) noexcept;
  ReadyChild& operator=(ReadyChild&& other) noexcept;
  ReadyChild(const ReadyChild&) = delete;
  ReadyChild& operator=(const ReadyChild&) = delete;
  ~ReadyChild();

  int pid() const { return pid_; }
  // Waits for the message. After Ended the program has been reaped and
  // exitStatus() holds how it ended.
  ReadyOutcome waitReady(std::chrono::milliseconds limit);
  // Its exit code, 128 + signal when a signal ended it, -1 when unknown.
  int exitStatus() const { return exitStatus_; }
  // Kills it (and its process group) by its pid and reaps it.
  void kill();

 private:
  void reap(std::chrono::milliseconds grace);
  int pid_ = -1;
  int readEnd_ = -1;
  int exitStatus_ = -1;
  std::string received_;
};

// Starts program with args and this process's environment plus
// envName=<descriptor of the pipe's write end>.
core::Result<ReadyChild> startWithReadyPipe(const std::filesystem::path& program,
                                            const std::vector<std::string>& args,
                                            const std::string& envName);

// The started program's side: the descriptor named by envName, which is
// removed from the environment (so the program's own children never see it).
// Call before other threads start. Nothing when it is not set or invalid.
std::optional<int> takeReadyPipe(const char* envName);
// Writes the message and closes the descriptor; errors are ignored (the
// starter may already have given up).
void sendReady(int fd);

}  // namespace velmora::platform
