/*
 * Builds errors as chains of shared nodes. Each factory fills a fresh node and then hands it over
 * as const, so copies of an Error share one node and wrapping links to the cause instead of
 * copying it. Queries read the outermost node or walk the cause links inwards. The sentinels are
 * single static values, which lets callers recognise them by identity.
 */
#include "core/errors/error.hpp"

#include <cstring>

namespace velmora::core {

struct Error::Node {
  std::string message;
  ErrorCode code = ErrorCode::Generic;
  // Set only by fromErrno; it stays 0 in other nodes.
  int sysErrno = 0;
  std::optional<int> retryKind;
  std::shared_ptr<const Node> cause;
};

Error Error::make(std::string message, ErrorCode code) {
  auto n = std::make_shared<Node>();
  n->message = std::move(message);
  n->code = code;
  return Error(std::move(n));
}

Error Error::fromErrno(int errnum, std::string message) {
  auto n = std::make_shared<Node>();
  n->message = message.empty() ? std::string(std::strerror(errnum)) : std::move(message);
  n->code = ErrorCode::System;
  n->sysErrno = errnum;
  return Error(std::move(n));
}

Error Error::wrap(std::string message, Error cause, ErrorCode code) {
  auto n = std::make_shared<Node>();
  n->message = std::move(message);
  n->code = code;
  n->cause = std::move(cause.node_);
  return Error(std::move(n));
}

Error Error::withRetryKind(int kind, Error inner) {
  auto n = std::make_shared<Node>();
  // The text is copied before inner gives up its node below. The new node's code stays Generic,
  // and has() still finds the inner code through the cause.
  n->message = inner.message();
  n->retryKind = kind;
  n->cause = std::move(inner.node_);
  return Error(std::move(n));
}

const std::string& Error::message() const {
  return node_->message;
}
ErrorCode Error::code() const {
  return node_->code;
}
int Error::sysErrno() const {
  return node_->sysErrno;
}
std::optional<int> Error::retryKind() const {
  return node_->retryKind;
}

std::optional<Error> Error::cause() const {
  if (!node_->cause) return std::nullopt;
  return Error(node_->cause);
}

// Compares node addresses: a copy of target matches, a separate error with the same text does not.
bool Error::is(const Error& target) const {
  for (const Node* n = node_.get(); n; n = n->cause.get())
    if (n == target.node_.get()) return true;
  return false;
}

bool Error::has(ErrorCode code) const {
  for (const Node* n = node_.get(); n; n = n->cause.get())
    if (n->code == code) return true;
  return false;
}

std::optional<int> Error::findErrno() const {
  for (const Node* n = node_.get(); n; n = n->cause.get())
    if (n->code == ErrorCode::System) return n->sysErrno;
  return std::nullopt;
}

const Error& errCancelled() {
  static const Error e = Error::make("context canceled", ErrorCode::Cancelled);
  return e;
}

const Error& errDeadlineExceeded() {
  static const Error e = Error::make("context deadline exceeded", ErrorCode::DeadlineExceeded);
  return e;
}

}  // namespace velmora::core
