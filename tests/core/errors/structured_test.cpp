/*
 * Download errors travel as text of the form KIND|fields, and these tests cover how that text is
 * built, recognised and chosen. Builders make it, dlIsStructuredError recognises it, and
 * dlClassifyError turns whatever error a download ended with into one such text. Beside the text,
 * errors keep an identity, a code and a cause through wrapping, and the tests for a full disk and
 * for network failures check decisions that rest on these.
 */
#include "core/errors/structured.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace velmora::core {
namespace {

TEST(StructuredErrors, BuildersProduceTheThreeForms) {
  EXPECT_EQ(dlNewHTTPError(404, "下载失败").message(), "HTTP|404|下载失败");
  EXPECT_EQ(dlNewError(DlKind::Fs, "保存路径不存在或不是目录: {}", "/x").message(),
            "FS|保存路径不存在或不是目录: /x");
  // A cause holding "|" keeps it; the pages join the later fields back.
  EXPECT_EQ(dlNewCommitError("/t/abc", Error::make("a|b")).message(), "COMMIT|/t/abc|a|b");
}

// The kind must be a complete known word in capitals at the very start with a bar after it. The
// fields may be empty, so "IO|" passes, while "IOX|y" and a leading blank do not.
TEST(StructuredErrors, RecognisesOnlyKindWordsFollowedByABar) {
  struct Case {
    const char* text;
    bool structured;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"HTTP|404|x", true},
           {"IO|", true},
           {"DISKFULL|磁盘空间不足", true},
           {"COMMIT|/p|m", true},
           {"CANCELLED|下载已取消", true},
           {"HTTP", false},
           {"http|404|x", false},
           {"IOX|y", false},
           {"", false},
           {" IO|x", false},
       }) {
    EXPECT_EQ(dlIsStructuredError(Error::make(c.text)), c.structured) << c.text;
  }
}

// Several rules can fit one error, so their order decides: cancellation first, then a full disk,
// then text that already has the form, then time-outs, and UNKNOWN for the rest.
TEST(StructuredErrors, ClassifyOrder) {
  Context live = Context::background();
  // Cancelling the child context leaves its parent live, so both can serve in the same table.
  Context cancelled = Context::withCancel(live);
  cancelled.cancel();

  struct Case {
    const char* name;
    const Context* task;
    Error err;
    std::string want;
  };
  // The first case shows why the task's context is passed in: the error itself says HTTP 500, but
  // the task was cancelled, and that is what the user should see.
  const Case cases[] = {
      {"cancelled task wins over structure", &cancelled, Error::make("HTTP|500|下载失败"),
       "CANCELLED|下载已取消"},
      {"wrapped cancellation", &live, wrapf(errCancelled(), "x: {}", errCancelled()),
       "CANCELLED|下载已取消"},
      {"disk full wins over structure", &live,
       dlNewError(DlKind::Io, "写入文件失败: {}", "write /a: no space left on device"),
       "DISKFULL|磁盘空间不足"},
      {"ENOSPC by code", &live, Error::fromErrno(ENOSPC), "DISKFULL|磁盘空间不足"},
      {"structured passes", &live, Error::make("TIMEOUT|分片 0-9 下载超时"),
       "TIMEOUT|分片 0-9 下载超时"},
      {"http passes", &live, Error::make("HTTP|500|下载失败"), "HTTP|500|下载失败"},
      {"wrapped deadline", &live,
       wrapf(errDeadlineExceeded(), "分片 0-9: {}", errDeadlineExceeded()),
       "TIMEOUT|下载超时: 分片 0-9: context deadline exceeded"},
      {"network time-out", &live, Error::make("Operation timed out", ErrorCode::Timeout),
       "TIMEOUT|下载超时: Operation timed out"},
      {"anything else", &live, Error::make("boom"), "UNKNOWN|boom"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(dlClassifyError(*c.task, c.err).message(), c.want) << c.name;
}

TEST(StructuredErrors, DiskFullFromTextInAnyCaseOrExtraText) {
  // The first error has neither code nor cause to go by, so the match rests on its text, with
  // capitals ignored.
  EXPECT_TRUE(asDiskFullError(Error::make("write: No Space Left on device"), "").is(errDiskFull()));
  EXPECT_TRUE(
      asDiskFullError(Error::make("exit status 1"), "Error: NOT ENOUGH SPACE").is(errDiskFull()));
  EXPECT_TRUE(asDiskFullError(Error::make("x"), "磁盘空间不足").is(errDiskFull()));
  EXPECT_TRUE(
      asDiskFullError(wrapf(errDiskFull(), "copy: {}", errDiskFull()), "").is(errDiskFull()));
  Error other = Error::make("permission denied");
  // An error that has nothing to do with the disk comes back as it was, with its identity kept.
  EXPECT_TRUE(asDiskFullError(other, "").is(other));
  EXPECT_FALSE(asDiskFullError(other, "").is(errDiskFull()));
}

TEST(StructuredErrors, DiskFullIsRecognisedByIdentityNotText) {
  // The same words do not make the same error. Turning text into errDiskFull is the work of
  // asDiskFullError, while a plain identity check must not be fooled by a message.
  Error lookalike = Error::make("磁盘空间不足");
  EXPECT_FALSE(lookalike.is(errDiskFull()));
  Error wrapped = wrapf(errDiskFull(), "处理失败: {}", errDiskFull());
  EXPECT_TRUE(wrapped.is(errDiskFull()));
}

// Fatal marks failures that another attempt would not cure, such as an unknown host or a bad
// certificate. A refused connection or a time-out may pass, so those can be tried again.
TEST(StructuredErrors, NetworkClassification) {
  EXPECT_EQ(classifyNetErr(Error::make("Could not resolve host: x", ErrorCode::DnsResolution)),
            DlErrKind::Fatal);
  EXPECT_EQ(classifyNetErr(Error::make("cert", ErrorCode::TlsUnknownAuthority)), DlErrKind::Fatal);
  EXPECT_EQ(classifyNetErr(Error::make("cert", ErrorCode::TlsHostnameMismatch)), DlErrKind::Fatal);
  EXPECT_EQ(classifyNetErr(Error::make("cert", ErrorCode::TlsInvalidCertificate)),
            DlErrKind::Fatal);
  // This error has no code, so it is recognised by its text; the next one reaches the same answer
  // through its errno.
  EXPECT_EQ(classifyNetErr(Error::make("connect: network is unreachable")), DlErrKind::Fatal);
  EXPECT_EQ(classifyNetErr(Error::fromErrno(EHOSTUNREACH)), DlErrKind::Fatal);
  EXPECT_EQ(classifyNetErr(Error::fromErrno(ECONNREFUSED)), DlErrKind::Retryable);
  EXPECT_EQ(classifyNetErr(Error::make("Operation timed out", ErrorCode::Timeout)),
            DlErrKind::Retryable);
}

// The kind is attached without changing the message, so what the user reads stays the same while
// the retry decision can still find it.
TEST(StructuredErrors, DlErrorKeepsMessageAndCause) {
  Error inner = Error::fromErrno(ECONNRESET);
  Error e = dlError(DlErrKind::SourceFatal, inner);
  EXPECT_EQ(e.message(), inner.message());
  EXPECT_TRUE(e.is(inner));
  EXPECT_EQ(dlErrorKind(e), DlErrKind::SourceFatal);
  // The kind must survive wrapping, because callers add their own words on the way up.
  EXPECT_EQ(dlErrorKind(wrapf(e, "下载失败: {}", e)), DlErrKind::SourceFatal);
  // An error that was never given a kind counts as retryable.
  EXPECT_EQ(dlErrorKind(inner), DlErrKind::Retryable);
  EXPECT_EQ(dlErrKindLabel(DlErrKind::Fatal), "致命");
}

}  // namespace
}  // namespace velmora::core
