/*
 * Builds and recognises the download engine's failure texts and sorts lower-level errors into
 * them. dlClassifyError reduces a task's error to one such text, while a separate group attaches a
 * retry kind to an error and reads it back. Both look through the cause chain for codes and, for
 * some conditions, search the message text.
 */
#include "core/errors/structured.hpp"

#include <algorithm>
#include <array>
#include <cerrno>

namespace velmora::core {

namespace {

// Used both to write and to recognise the prefixes, so a new DlKind needs a row here; without one
// it is written as UNKNOWN.
constexpr std::array<std::pair<DlKind, std::string_view>, 8> kKindWords{{
    {DlKind::Cancelled, "CANCELLED"},
    {DlKind::Timeout, "TIMEOUT"},
    {DlKind::Http, "HTTP"},
    {DlKind::Io, "IO"},
    {DlKind::Fs, "FS"},
    {DlKind::DiskFull, "DISKFULL"},
    {DlKind::Commit, "COMMIT"},
    {DlKind::Unknown, "UNKNOWN"},
}};

// Errors sit below core/util's text helpers, so the one case folding they need lives here.
std::string asciiLowerCopy(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

std::string_view dlKindWord(DlKind kind) {
  for (const auto& [k, w] : kKindWords)
    if (k == kind) return w;
  return "UNKNOWN";
}

Error dlNewErrorText(DlKind kind, std::string_view message) {
  return Error::make(fmt::format("{}|{}", dlKindWord(kind), message));
}

Error dlNewHTTPErrorText(int status, std::string_view message) {
  return Error::make(fmt::format("HTTP|{}|{}", status, message));
}

Error dlNewCommitError(std::string_view tmpPath, const Error& cause) {
  return Error::make(fmt::format("COMMIT|{}|{}", tmpPath, cause.message()));
}

bool dlIsStructuredError(const Error& err) {
  const std::string& m = err.message();
  for (const auto& [k, w] : kKindWords) {
    // The bar must follow the word directly: "IO|x" matches, "IOx|y" and a bare "IO" do not.
    if (m.size() > w.size() && m.compare(0, w.size(), w) == 0 && m[w.size()] == '|') return true;
  }
  return false;
}

const Error& errDiskFull() {
  static const Error e = Error::make("磁盘空间不足");
  return e;
}

// Tries identity, then the system code, then the text. The newline between the two texts keeps a
// phrase from matching across their border.
Error asDiskFullError(const Error& err, std::string_view extraText) {
  if (err.is(errDiskFull())) return errDiskFull();
  if (auto code = err.findErrno(); code && *code == ENOSPC) return errDiskFull();
  std::string text = asciiLowerCopy(err.message() + "\n" + std::string(extraText));
  for (std::string_view phrase : {"no space left", "not enough space", "磁盘空间不足"}) {
    if (text.find(phrase) != std::string::npos) return errDiskFull();
  }
  return err;
}

// The order decides the result. Cancellation wins over whatever error the stopped transfer
// reported. The full-disk test precedes the structured one, so "IO|no space left on device"
// becomes a DISKFULL text instead of passing through unchanged.
Error dlClassifyError(const Context& task, const Error& err) {
  if (task.cancelled() || err.has(ErrorCode::Cancelled))
    return dlNewErrorText(DlKind::Cancelled, "下载已取消");
  if (asDiskFullError(err, "").is(errDiskFull()))
    return dlNewErrorText(DlKind::DiskFull, "磁盘空间不足");
  if (dlIsStructuredError(err)) return err;
  if (err.has(ErrorCode::DeadlineExceeded) || err.has(ErrorCode::Timeout))
    return dlNewError(DlKind::Timeout, "下载超时: {}", err.message());
  return dlNewError(DlKind::Unknown, "{}", err.message());
}

std::string_view dlErrKindLabel(DlErrKind kind) {
  switch (kind) {
    case DlErrKind::Retryable:
      return "可重试";
    case DlErrKind::SourceFatal:
      return "源级死刑";
    case DlErrKind::Fatal:
      return "致命";
  }
  // Reached only by a value outside the enum, which a cast from int can produce.
  return "可重试";
}

Error dlError(DlErrKind kind, Error err) {
  return Error::withRetryKind(static_cast<int>(kind), std::move(err));
}

// Walks from the outermost error inwards, so a kind attached later overrides one attached deeper
// in the chain.
DlErrKind dlErrorKind(const Error& err) {
  for (std::optional<Error> e = err; e; e = e->cause()) {
    if (auto k = e->retryKind()) return static_cast<DlErrKind>(*k);
  }
  return DlErrKind::Retryable;
}

DlErrKind classifyNetErr(const Error& err) {
  if (err.has(ErrorCode::DnsResolution)) return DlErrKind::Fatal;
  if (err.has(ErrorCode::TlsUnknownAuthority) || err.has(ErrorCode::TlsHostnameMismatch) ||
      err.has(ErrorCode::TlsInvalidCertificate))
    return DlErrKind::Fatal;
  const std::string& m = err.message();
  if (m.find("network is unreachable") != std::string::npos ||
      m.find("no route to host") != std::string::npos)
    return DlErrKind::Fatal;
  // The text search above is case-sensitive; system text such as "Network is unreachable" is
  // caught here by its code.
  if (auto code = err.findErrno(); code && (*code == ENETUNREACH || *code == EHOSTUNREACH))
    return DlErrKind::Fatal;
  return DlErrKind::Retryable;
}

}  // namespace velmora::core
