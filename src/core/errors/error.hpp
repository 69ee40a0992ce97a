#pragma once
// Errors as values. An Error carries its full message text, a code saying what
// kind of low-level failure it is, and optionally the error it wraps, so that
// callers can test "is, or wraps" without parsing text.

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>
#include <tl/expected.hpp>

namespace velmora::core {

enum class ErrorCode {
  Generic,
  Cancelled,         // a cancellation token was cancelled
  DeadlineExceeded,  // a cancellation token's deadline passed
  Timeout,           // a network time limit or whole-request limit expired
  System,            // an operating-system call failed; sysErrno() holds the code
  DnsResolution,     // a host name could not be resolved
  TlsUnknownAuthority,
  TlsHostnameMismatch,
  TlsInvalidCertificate,
  Decode,  // malformed input (JSON and the like)
};

class Error {
 public:
  // A plain error with the given text.
  static Error make(std::string message, ErrorCode code = ErrorCode::Generic);
  // An operating-system failure; the message is the system's text for errnum
  // unless one is given.
  static Error fromErrno(int errnum, std::string message = {});
  // Wraps cause: message is the complete text (normally a prefix plus the
  // cause's message) and the cause stays reachable through is()/has().
  static Error wrap(std::string message, Error cause, ErrorCode code = ErrorCode::Generic);

  const std::string& message() const;
  ErrorCode code() const;
  int sysErrno() const;
  // The wrapped error, if any.
  std::optional<Error> cause() const;

  // True when this error is target, or wraps it (identity, not text).
  bool is(const Error& target) const;
  // True when this error or any error it wraps has the code.
  bool has(ErrorCode code) const;
  // The first operating-system code along the chain, if any.
  std::optional<int> findErrno() const;

  // The retry kind of a download-source error, when one was attached.
  std::optional<int> retryKind() const;
  static Error withRetryKind(int kind, Error inner);

 private:
  struct Node;
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const Node> node_;
};

template <class T>
using Result = tl::expected<T, Error>;
using Status = tl::expected<void, Error>;

inline tl::unexpected<Error> fail(Error e) {
  return tl::unexpected<Error>(std::move(e));
}

// Shared sentinels.
const Error& errCancelled();
const Error& errDeadlineExceeded();

// Formats a message and wraps cause behind it ("%w").
template <class... Args>
Error wrapf(Error cause, fmt::format_string<Args...> f, Args&&... args) {
  return Error::wrap(fmt::format(f, std::forward<Args>(args)...), std::move(cause));
}

template <class... Args>
Error errorf(fmt::format_string<Args...> f, Args&&... args) {
  return Error::make(fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace velmora::core

template <>
struct fmt::formatter<velmora::core::Error> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const velmora::core::Error& e, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};
