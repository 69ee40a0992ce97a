/*
 * Builds the texts for logging a failed FFmpeg run: the job's settings with the source's figures,
 * the command line with its error output, and the shortened form of a long error output.
 */
#include "core/video/err_ctx.hpp"

#include "core/logging/log.hpp"
#include "core/util/quote_text.hpp"

namespace velmora::core {

std::string videoProcErrCtx(const VideoFileMeta* meta, const std::string& encoder,
                            const std::string& stage, const ProcessVideoRequest& r) {
  std::string source = "未知";
  if (meta)
    source = fmt::format("{}x{} {} 码率:{} 时长ms:{} 体积:{}", meta->Width, meta->Height,
                         meta->Codec, meta->Bitrate, meta->DurationMs, meta->Size);
  // Doubled braces are fmt's escape for literal ones, so the settings and source figures appear
  // inside braces.
  return fmt::format(
      "任务={} 阶段={} 输入={} 编码器={} 参数={{file_mode:{} scale_min:{} scale_max:{} "
      "pad_mode:{} bitrate_mode:{} crf:{} bitrate_k:{} noise_seed:{}}} 源探测={{{}}}",
      r.ID, stage, r.Input, encoder, dlQuoteText(r.FileMode), r.ScaleMin, r.ScaleMax,
      dlQuoteText(r.PadMode), dlQuoteText(r.BitrateMode), r.CRF, r.BitrateK, r.NoiseSeed, source);
}

void logVideoProcError(const std::string& errCtx, const std::string& ffmpegPath,
                       const std::vector<std::string>& args, std::string_view stderrText) {
  // Arguments are joined by single spaces without quoting, for reading in the log.
  std::string joined;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) joined += ' ';
    joined += args[i];
  }
  Logf("处理失败 {}\n{} {}\n--- stderr ---\n{}", errCtx, ffmpegPath, joined, stderrText);
}

std::string joinHeadAndTail(std::string_view head, std::string_view tail, uint64_t dropped) {
  // With nothing dropped the parts are joined without a marker, so tail must continue exactly
  // where head ends.
  if (dropped == 0) return std::string(head) + std::string(tail);
  return fmt::format("{}…（中间省略 {} 字节）…{}", head, dropped, tail);
}

}  // namespace velmora::core
