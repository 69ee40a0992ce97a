#pragma once
// Pieces of single-file processing shared with fission.
#include <string>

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

// Before a source is destroyed: the result has a video stream of the planned
// size and about the source's duration; "成品校验失败: %s" otherwise.
Status verifyResult(const std::string& path, int64_t width, int64_t height,
                    int64_t sourceDurationMs, const Context& ctx,
                    std::chrono::milliseconds probeTimeout);

// The pages' text for a job that stopped because its token was cancelled,
// else err unchanged.
Error jobError(const Context& ctx, const Error& err);

}  // namespace velmora::core
