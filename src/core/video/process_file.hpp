#pragma once
// Pieces of single-file processing shared with fission.
#include <chrono>
#include <string>
#include <string_view>

#include "core/context/context.hpp"
#include "core/errors/error.hpp"
#include "core/media/video_file_meta.hpp"
#include "core/video/engine.hpp"
#include "core/video/plan.hpp"

namespace velmora::core {

// A byte copy of source in folder under stem+suffix and the source's own
// container extension; {"done", path}.
Result<ProcessResult> copyOriginalAsResult(const std::string& source, const std::string& folder,
                                           const std::string& stem, const std::string& suffix,
                                           const Context& ctx = Context::background());

// "输出目录不存在或不是目录: %s" unless dir is an absolute path to a folder.
Status checkOutputDir(const std::string& dir);

// What a result must look like before its source is destroyed.
struct ResultCheck {
  int64_t width = 0, height = 0;  // the planned size
  int64_t sourceDurationMs = 0;   // 0: not compared
  // The size the request gives for the source as ffprobe displays it; the
  // result's displayed picture must lie the same way (landscape, portrait or
  // square), whatever the plan was built from.
  int64_t displayedWidth = 0, displayedHeight = 0;
};

// The check for a result of width x height planned by request from a source
// that ffprobe shows as shown (the source's own probe, read before anything
// can change the source).
ResultCheck resultCheckFor(const VideoFileMeta& shown, const ProcessVideoRequest& request,
                           int64_t width, int64_t height, int64_t sourceDurationMs);

// The result at path passes check, or "成品校验失败: …": a picture lying the
// other way than the source's displayed one, another size, or another
// duration.
Status verifyResult(const std::string& path, const ResultCheck& check, const Context& ctx,
                    std::chrono::milliseconds probeTimeout);

// "横屏", "竖屏" or "方形", the words the pages use.
std::string_view orientationWord(int64_t width, int64_t height);

// The pages' text for a job that stopped because its token was cancelled,
// else err unchanged.
Error jobError(const Context& ctx, const Error& err);

}  // namespace velmora::core
