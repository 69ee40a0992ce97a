#pragma once
// The context line every processing failure is logged with, and the log
// entry of a failed FFmpeg run.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/media/video_file_meta.hpp"
#include "core/video/requests.hpp"

namespace velmora::core {

// meta may be absent (null): the source shows as "未知".
std::string videoProcErrCtx(const VideoFileMeta* meta, const std::string& encoder,
                            const std::string& stage, const ProcessVideoRequest& req);

void logVideoProcError(const std::string& errCtx, const std::string& ffmpegPath,
                       const std::vector<std::string>& args, std::string_view stderrText);

// A bounded error output for the log: head, the marker naming how many bytes
// were left out, tail; head alone when nothing was dropped.
std::string joinHeadAndTail(std::string_view head, std::string_view tail, uint64_t dropped);

}  // namespace velmora::core
