/*
 * Performs one HTTP transfer into the staged archive and sorts its outcome into retry kinds. The
 * size of the file on disk is the only resume state: it sets the requested range, and the response
 * head then decides whether to append, start over or stop. The file is opened only once the head
 * is accepted, after which each body piece is written and reported. The final switch combines the
 * client's outcome with the decision taken at the head.
 */
#include "core/toolchain/runtime_fetch.hpp"

#include <optional>
#include <system_error>

#include "core/errors/structured.hpp"
#include "core/media/probe_http.hpp"
#include "core/util/duration_text.hpp"
#include "platform/files.hpp"

namespace velmora::core {

namespace fs = std::filesystem;

namespace {

// A file that is missing or cannot be examined counts as 0 bytes, which leads to a request without
// a range.
uint64_t heldBytes(const fs::path& gz) {
  std::error_code ec;
  auto size = fs::file_size(gz, ec);
  return ec ? 0 : size;
}

Error statusError(DlErrKind kind, int status) {
  return dlError(kind, errorf("下载返回状态码 {}", status));
}

// What the answer's head decided, before any body byte.
struct HeadDecision {
  std::optional<Error> failure;
  bool alreadyWhole = false;  // a 416 whose total is what gz holds
};

// With 1000 bytes held, a 416 naming a total of 1000 means the archive is whole. Any other total,
// or none, removes gz and asks for a retry. A 416 to a request without a range is handled like the
// other 4xx answers.
HeadDecision decideHead(const HttpResponseHead& head, const fs::path& gz, uint64_t offset) {
  HeadDecision d;
  int status = head.status;
  if (status == 416 && offset > 0) {
    // A resumed request past the end: gz may already be whole (a kill after
    // the download, or an unpack that failed). Verification decides then;
    // otherwise the next attempt starts over.
    const std::string* range = head.headers.first("Content-Range");
    int64_t total = range ? contentRangeTotal(*range) : 0;
    if (total > 0 && static_cast<uint64_t>(total) == offset) {
      d.alreadyWhole = true;
      return d;
    }
    (void)platform::removeFile(gz);
    d.failure = statusError(DlErrKind::Retryable, status);
    return d;
  }
  // The 4xx answers condemn this source, whereas other unexpected statuses, such as 503, may pass
  // and are worth a retry.
  if (status >= 400 && status <= 499) {
    d.failure = statusError(DlErrKind::SourceFatal, status);
  } else if (status != 200 && status != 206) {
    d.failure = statusError(DlErrKind::Retryable, status);
  }
  return d;
}

}  // namespace

Status downloadRuntimeOnce(const RuntimeHttp& http, const Context& token, const std::string& url,
                           const fs::path& gz, const RuntimeProgress& progress) {
  uint64_t offset = heldBytes(gz);

  HttpRequest req;
  req.url = url;
  // The range offset and the SHA-256 both refer to the archive's own bytes, so the body must
  // arrive without a transfer encoding such as gzip laid over it.
  req.headers = {{"Accept-Encoding", "identity"}};
  if (offset > 0) req.range = ByteRange{static_cast<int64_t>(offset), -1};
  req.limits.connect = http.limits().connect;
  req.limits.headers = http.limits().headers;
  req.limits.stall = http.limits().stall;
  req.redirects = RedirectRule{true, 10};
  req.decoding = Decoding::None;
  req.receiveBufferSize = kRuntimeReadBlock;
  req.environmentProxy = false;

  HeadDecision decision;
  platform::File file;
  uint64_t total = 0;
  // Returning false ends the transfer as StoppedByCaller; the reason is left in decision for the
  // switch below.
  auto onHead = [&](const HttpResponseHead& head) {
    decision = decideHead(head, gz, offset);
    if (decision.failure || decision.alreadyWhole) return false;
    auto mode = platform::File::Mode::Append;
    if (head.status == 200) {
      // Clearing offset also corrects the progress figures, which add it to the bytes received.
      offset = 0;  // the range was ignored: the whole body follows
      mode = platform::File::Mode::CreateTruncate;
    }
    auto opened = platform::File::open(gz, mode, 0644);
    if (!opened) {
      decision.failure = dlError(DlErrKind::Fatal, opened.error());
      return false;
    }
    file = std::move(*opened);
    int64_t length = head.headers.contentLength();
    // A 206 answer's length covers only the remainder: 400 bytes held and a length of 600 make a
    // total of 1000.
    total = length > 0 ? offset + static_cast<uint64_t>(length) : 0;
    return true;
  };
  uint64_t received = 0;
  auto sink = [&](std::string_view piece) -> Status {
    if (auto st = file.write(piece.data(), piece.size()); !st) return st;
    received += piece.size();
    if (progress) progress(offset + received, total);
    return {};
  };

  HttpOutcome out = http.client().send(token, req, onHead, sink);
  // Tested ahead of the outcome kind, so that a transfer which otherwise ended well still counts
  // as failed when its body was decoded.
  if (out.bodyDecoded) {
    (void)file.close();
    return fail(dlError(DlErrKind::Retryable,
                        Error::make("响应被透明解压（服务端 Content-Encoding 配置异常）")));
  }
  switch (out.kind) {
    case HttpErrorKind::None:
      // Closing can be the moment a write error surfaces, so success is reported only after it.
      // Such an error is local, and another source would not cure it.
      if (auto st = file.close(); !st) return fail(dlError(DlErrKind::Fatal, st.error()));
      return {};
    // Only onHead stops the transfer, and it does so before opening the file, so there is nothing
    // to close here.
    case HttpErrorKind::StoppedByCaller:
      if (decision.failure) return fail(*decision.failure);
      return {};  // already whole
    case HttpErrorKind::BodySink:
      (void)file.close();
      return fail(dlError(DlErrKind::Fatal, *out.error));
    case HttpErrorKind::Cancelled:
    case HttpErrorKind::Deadline:
      (void)file.close();
      return fail(dlError(DlErrKind::Fatal, *out.error));
    case HttpErrorKind::Stalled:
      (void)file.close();
      return fail(dlError(DlErrKind::Retryable, errorf("下载停滞超过 {} 无数据传输",
                                                       formatDuration(http.limits().stall))));
    case HttpErrorKind::SchemeRefused:
      (void)file.close();
      return fail(dlError(DlErrKind::Retryable, *out.error));
    default:
      (void)file.close();
      // A cancelled token can surface as an ordinary network error; checking it first keeps the
      // cancellation from being classified as something to retry.
      if (token.cancelled()) return fail(dlError(DlErrKind::Fatal, errCancelled()));
      return fail(dlError(classifyNetErr(*out.error), *out.error));
  }
}

}  // namespace velmora::core
