/*
 * Turns file errors into short reasons for the user while the system's detail goes to the log.
 * jobFileError first lets a full disk, a cancellation or an error without a system code through,
 * then leaves the wording to jobFileErrorAs, which picks the reason by errno and place.
 */
#include "core/video/file_failures.hpp"

#include <cerrno>
#include <initializer_list>

#include "core/errors/structured.hpp"
#include "core/logging/log.hpp"

namespace velmora::core {

namespace {

bool codeIn(const Error& err, std::initializer_list<int> codes) {
  // An error without a system code matches no group, so each of the three tests below is false for
  // it.
  auto e = err.findErrno();
  if (!e) return false;
  for (int c : codes)
    if (*e == c) return true;
  return false;
}

bool refused(const Error& e) {
  return codeIn(e, {EACCES, EPERM, EROFS});
}
bool missing(const Error& e) {
  return codeIn(e, {ENOENT, ENOTDIR});
}
bool held(const Error& e) {
  return codeIn(e, {EBUSY, ETXTBSY});
}

bool passesThrough(const Error& cause) {
  return cause.is(errDiskFull()) || cause.has(ErrorCode::Cancelled);
}

}  // namespace

std::string plainFileReason(const Error& cause, JobPlace place) {
  // Tested before the place, because a busy file gets the same reason wherever it lies.
  if (held(cause)) return "文件被其他程序占用";
  switch (place) {
    case JobPlace::OutputFolder:
      if (refused(cause)) return "输出文件夹不可写";
      if (missing(cause)) return "输出文件夹不存在";
      return "无法写入输出文件夹";
    case JobPlace::ScratchFolder:
      if (refused(cause)) return "系统临时文件夹不可写";
      if (missing(cause)) return "系统临时文件夹不存在";
      return "无法写入系统临时文件夹";
    case JobPlace::SourceRead:
      if (refused(cause)) return "没有读取原视频的权限";
      if (missing(cause)) return "原视频已不存在";
      return "无法读取原视频";
    case JobPlace::SourceRemoval:
      if (refused(cause)) return "原视频所在文件夹不可写";
      if (missing(cause)) return "原视频已不存在";
      return "无法删除原视频";
  }
  // Reached only by a value outside the enumerators, since each case above returns.
  return "文件操作失败";
}

Error jobFileErrorAs(std::string_view prefix, const Error& cause, JobPlace place,
                     std::string_view what, std::string_view path) {
  if (cause.has(ErrorCode::Cancelled)) return cause;
  Logf("[视频处理] {} {}: {}", what, path, cause.message());
  // Without a system code the cause is one of our own sentences already.
  const std::string reason =
      cause.findErrno() ? plainFileReason(cause, place) : std::string(cause.message());
  // Wrapping keeps cause reachable, so callers can still test its code behind the plain text.
  return Error::wrap(fmt::format("{}: {}", prefix, reason), cause);
}

Error jobFileError(const Error& cause, JobPlace place, std::string_view what,
                   std::string_view path) {
  // The disk-full test uses the converted error, while the log line and the later steps use the
  // original cause.
  const Error full = asDiskFullError(cause, "");
  if (passesThrough(full)) {
    if (full.is(errDiskFull())) Logf("[视频处理] {} {}: {}", what, path, cause.message());
    return full;
  }
  if (!cause.findErrno()) return cause;
  return jobFileErrorAs("处理失败", cause, place, what, path);
}

}  // namespace velmora::core
