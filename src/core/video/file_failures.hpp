#pragma once
// File-system failures of processing and fission in the engine's words. The
// pages show the text as it is, so it gives a plain reason and never the
// system's own wording or the name of a hidden temporary file; the system's
// detail goes to the log.
#include <string>
#include <string_view>

#include "core/errors/error.hpp"

namespace velmora::core {

// Where the failed operation worked, which decides the reason given.
enum class JobPlace {
  OutputFolder,   // the results' folder (in place: the source's own)
  ScratchFolder,  // the system's temporary folder
  SourceRead,     // reading the source video
  SourceRemoval,  // deleting the source once its result is in place
};

// A plain reason for cause at place, such as "输出文件夹不可写", decided by
// the system's error code.
std::string plainFileReason(const Error& cause, JobPlace place);

// "处理失败: <plain reason>" with cause reachable behind it, for a failure
// that carries a system code; a full disk is errDiskFull, and a cancellation
// or one of our own sentences (no system code) is cause itself. Logs
// "[视频处理] <what> <path>: <cause>" unless cancelled.
Error jobFileError(const Error& cause, JobPlace place, std::string_view what,
                   std::string_view path);

// "<prefix>: <plain reason>" with cause reachable behind it (our own
// sentence in place of the reason when cause has no system code), the detail
// logged as above: for the failures whose text names their own step.
Error jobFileErrorAs(std::string_view prefix, const Error& cause, JobPlace place,
                     std::string_view what, std::string_view path);

}  // namespace velmora::core
