#pragma once
// The source's metadata from ffprobe, when the pages' own figures are not
// enough, and the output frame rate forced on sources with absurd headers.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context/context.hpp"
#include "core/errors/error.hpp"
#include "core/media/video_file_meta.hpp"

namespace velmora::core {

// The probe document: only what is read of it.
struct ffprobeStream {
  std::string CodecName;     // "codec_name"
  std::string CodecType;     // "codec_type"
  int64_t Width = 0;         // "width"
  int64_t Height = 0;        // "height"
  std::string BitRate;       // "bit_rate"
  std::string RFrameRate;    // "r_frame_rate"
  std::string AvgFrameRate;  // "avg_frame_rate"
  // Degrees the picture is turned for display: "rotation" of a "Display
  // Matrix" side data entry, else the older "rotate" tag; 0 when neither.
  double Rotation = 0;
};
struct ffprobeFormat {
  std::string Duration;  // "duration", seconds
  std::string BitRate;   // "bit_rate"
  std::string Size;      // "size"
};
struct ffprobeOutput {
  std::vector<ffprobeStream> Streams;  // "streams"
  ffprobeFormat Format;                // "format"
};

inline constexpr std::chrono::seconds kProbeTimeout{30};

// The parser's error for text that is not the document.
Result<ffprobeOutput> parseProbeDocument(std::string_view text);
// The record of the first video stream; "未找到视频流" when there is none or
// its picture has no size.
Result<VideoFileMeta> metaFromProbe(const ffprobeOutput& out);

// ffprobe, found in the toolchain folder, over path (an absolute path to a
// regular file). Errors: "读取视频信息失败: %w", the parser's error,
// "未找到视频流".
Result<VideoFileMeta> ProbeVideoFile(const std::string& path,
                                     const Context& ctx = Context::background(),
                                     std::chrono::milliseconds timeout = kProbeTimeout);

double parseRationalFPS(std::string_view text);

// Empty, or "-r" N when the header's rate is absurd (logged).
std::vector<std::string> frameRateGuardArgs(const VideoFileMeta* meta);

// The pages' metadata when it holds what the plan needs, else a probe. Width
// and height are the displayed picture's either way: a prefetch that gives
// the stored size of a picture turned a quarter is turned to match.
Result<VideoFileMeta> processSourceMeta(const std::string& path,
                                        const std::optional<VideoFileMeta>& prefetch,
                                        bool needBitrate,
                                        const Context& ctx = Context::background(),
                                        std::chrono::milliseconds timeout = kProbeTimeout);

// meta with frame rates, probing for them when it has none; a failed probe
// leaves meta as it is.
VideoFileMeta ensureFrameRateMeta(const std::string& path, const VideoFileMeta& meta,
                                  const Context& ctx = Context::background(),
                                  std::chrono::milliseconds timeout = kProbeTimeout);

// "输入文件不存在或不是普通文件: %s" unless path is absolute and names a
// regular file: a relative name starting with "-" would be read as an option,
// a FIFO would block the tool for ever.
Status checkInputFile(const std::string& path);

// The full path of a toolchain program (base name, e.g. "ffmpeg").
Result<std::string> toolchainProgram(std::string_view baseName);

}  // namespace velmora::core
