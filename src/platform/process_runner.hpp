#pragma once
// Runs a program to completion as a child process and reports how it ended.
// The child (and everything it starts) lives in a process group of its own,
// so a deadline, a cancellation or the child's own exit can end the whole
// tree: tools that fork helpers must not outlive the job or hold its pipes.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context/context.hpp"
#include "core/errors/error.hpp"

namespace velmora::platform {

// Where one of the child's output streams goes.
// Between SIGTERM to the group and SIGKILL to the group, unless the options say otherwise.
inline constexpr std::chrono::milliseconds kProcessKillGrace{2000};

struct OutputSink {
  // When set, receives each line without its line break ("\n" or "\r\n"), on
  // the thread that called runProcess; nothing is captured. A final line
  // without a break is delivered when the stream ends.
  std::function<void(std::string_view line)> onLine;
  // A line longer than this arrives in pieces of this size, so a child that
  // never writes a line break cannot make the runner hold unbounded text.
  std::size_t maxLineBytes = 1 << 20;
  // Without onLine the stream is captured, keeping its LAST captureLimit
  // bytes: tools print what went wrong at the end. 0 discards the stream.
  std::size_t captureLimit = 1 << 20;
  // With capture, the FIRST headLimit bytes are kept as well (a tool's
  // opening lines name its input and set-up); the tail then holds only what
  // follows them, so nothing is kept twice.
  std::size_t headLimit = 0;
  // Sees every byte of the stream, piece by piece as it is read and before
  // lines or capture, on the thread that called runProcess: a caller can
  // search all of a long output while keeping only its ends.
  std::function<void(std::string_view chunk)> onChunk;

  static OutputSink lines(std::function<void(std::string_view line)> fn) {
    OutputSink s;
    s.onLine = std::move(fn);
    return s;
  }
  static OutputSink capture(std::size_t limit) {
    OutputSink s;
    s.captureLimit = limit;
    return s;
  }
  static OutputSink headAndTail(std::size_t head, std::size_t tail) {
    OutputSink s;
    s.headLimit = head;
    s.captureLimit = tail;
    return s;
  }
};

// How the child competes for the processor with everything else on the machine.
enum class ProcessPriority {
  Normal,
  // Lower than ours (nice 10 on Linux): a long encode takes what the window and its page leave,
  // so scrolling and clicks stay smooth while it runs, and it still gets every idle cycle.
  Background,
};

struct ProcessOptions {
  // A path (a relative one is taken from workingDir when that is set), or a
  // bare name looked up on this process's PATH.
  std::string executable;
  // argv[1..]; passed as they are, never through a shell.
  std::vector<std::string> args;
  std::optional<std::filesystem::path> workingDir;
  // Replaces the whole environment when set; otherwise it is inherited.
  std::optional<std::map<std::string, std::string>> environment;
  // stdin is always /dev/null.
  OutputSink stdoutSink, stderrSink;
  // Counted from the start; when it passes the group is ended.
  std::optional<std::chrono::milliseconds> timeout;
  // Cancelling it, or its deadline passing, ends the group.
  core::Context ctx = core::Context::background();
  // Between SIGTERM to the group and SIGKILL to the group. A job whose
  // partial output is thrown away anyway (an encode) needs no tidy exit and
  // takes a short one, so that a cancel returns at once.
  std::chrono::milliseconds killGrace = kProcessKillGrace;
  ProcessPriority priority = ProcessPriority::Normal;
};

struct ProcessOutcome {
  std::optional<int> exitCode;  // when it exited by itself
  std::optional<int> signal;    // when a signal ended it
  bool timedOut = false;        // ProcessOptions::timeout ended it
  bool cancelled = false;       // the context (cancelled or past its deadline) ended it
  // The captured streams (empty for a stream sent to a line callback): the
  // tail, and with a headLimit the head apart.
  std::string stdoutText, stderrText;
  std::string stdoutHead, stderrHead;
  // True when a captured stream was longer than what was kept of it (the
  // start, or with a head the middle, was dropped).
  bool stdoutTruncated = false, stderrTruncated = false;
  // Every byte each stream carried, kept or not.
  std::uint64_t stdoutBytes = 0, stderrBytes = 0;
};

// Starts the program and waits until it has ended and been reaped; whatever
// is left of its process group once it exits is killed. Fails only when the
// program could not be started (missing executable or working folder, or a
// context already done); a non-zero exit, a signal, a timeout or a
// cancellation is an outcome.
core::Result<ProcessOutcome> runProcess(const ProcessOptions& opts);

}  // namespace velmora::platform
