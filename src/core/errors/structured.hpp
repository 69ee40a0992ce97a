#pragma once
// The download engine's failure texts: "KIND|message", "HTTP|status|message"
// and "COMMIT|path|message". The pages split them on "|" to decide whether to
// retry, stop, or commit later, so they are built here and nowhere else.

#include <string_view>

#include "core/context/context.hpp"
#include "core/errors/error.hpp"

namespace velmora::core {

enum class DlKind { Cancelled, Timeout, Http, Io, Fs, DiskFull, Commit, Unknown };

std::string_view dlKindWord(DlKind kind);

// KIND|message. The error carries only its text.
Error dlNewErrorText(DlKind kind, std::string_view message);
template <class... Args>
Error dlNewError(DlKind kind, fmt::format_string<Args...> f, Args&&... args) {
  return dlNewErrorText(kind, fmt::format(f, std::forward<Args>(args)...));
}

// HTTP|status|message.
Error dlNewHTTPErrorText(int status, std::string_view message);
template <class... Args>
Error dlNewHTTPError(int status, fmt::format_string<Args...> f, Args&&... args) {
  return dlNewHTTPErrorText(status, fmt::format(f, std::forward<Args>(args)...));
}

// COMMIT|tmpPath|cause message.
Error dlNewCommitError(std::string_view tmpPath, const Error& cause);

bool dlIsStructuredError(const Error& err);

// Turns any failure of a download task into one structured error.
Error dlClassifyError(const Context& task, const Error& err);

// The one "disk is full" value; recognised by identity through a cause chain.
const Error& errDiskFull();

// errDiskFull when err (or the extra text, e.g. a child's error output)
// shows a full disk; err unchanged otherwise.
Error asDiskFullError(const Error& err, std::string_view extraText);

// Retry kinds of the toolchain downloader.
enum class DlErrKind : int { Retryable = 0, SourceFatal = 1, Fatal = 2 };

std::string_view dlErrKindLabel(DlErrKind kind);

// dlError: same message as err, err reachable, carrying a retry kind.
Error dlError(DlErrKind kind, Error err);
// The retry kind of the nearest dlError in the chain; Retryable when none.
DlErrKind dlErrorKind(const Error& err);

// Classifies a transport failure for the toolchain downloader.
DlErrKind classifyNetErr(const Error& err);

}  // namespace velmora::core
