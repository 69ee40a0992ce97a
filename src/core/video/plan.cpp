/*
 * Turns a source's size and bit rate plus a request into an FFmpeg command line. buildProcessPlan
 * picks a target for the short side, then collects scale, pad and noise filters in that order
 * while tracking the picture size they leave. checkPlanSize and planNeedsSoftwareEncoder judge
 * that size, and encodeArgs combines the filter with rate options from buildQualityArgs, which
 * uses pixelRatio to give a larger picture more bits. Sizes computed here go through evenRound
 * because the yuv420p output needs even sides.
 */
#include "core/video/plan.hpp"

#include <algorithm>
#include <cmath>

#include "core/video/probe.hpp"

namespace velmora::core {

namespace {

bool isOdd(int64_t v) {
  return (v & 1) != 0;
}

}  // namespace

int64_t evenRound(double x) {
  // Far beyond any picture size; keeps the conversion defined.
  constexpr double kLimit = 1e15;
  // NaN and both infinities also end here, as the smallest even size.
  if (!std::isfinite(x) || x < 2) return 2;
  int64_t r = static_cast<int64_t>(std::round(std::min(x, kLimit)));
  // Clearing the lowest bit rounds an odd result down: 405 becomes 404, while 405.6 rounds to 406
  // and stays.
  r &= ~int64_t{1};
  return r < 2 ? 2 : r;
}

// The smallest rw:rh frame that holds w×h unscaled. For 9:16, 1080x1350 keeps its width and gets
// height 1920; 1080x2400 is too tall for that, so the height stays and the width becomes 1350.
std::pair<int64_t, int64_t> fitRatio(int64_t w, int64_t h, int64_t rw, int64_t rh) {
  int64_t H = evenRound(static_cast<double>(w) * static_cast<double>(rh) / static_cast<double>(rw));
  int64_t W = w;
  if (H < h) {
    W = evenRound(static_cast<double>(h) * static_cast<double>(rw) / static_cast<double>(rh));
    H = h;
  }
  // Odd sides go up, not down, so the frame never becomes smaller than the picture it must hold.
  if (isOdd(W)) ++W;
  if (isOdd(H)) ++H;
  return {W, H};
}

ProcessPlan buildProcessPlan(const VideoFileMeta& meta, const ProcessVideoRequest& req) {
  const int64_t w = meta.Width, h = meta.Height;
  const int64_t shortSide = std::min(w, h);
  std::vector<std::string> filters;
  ProcessPlan plan;

  int64_t target = shortSide;
  if (req.ScaleMin > shortSide) target = req.ScaleMin;
  // Tested second, so ScaleMax wins if both limits apply. A ScaleMax of 0 sets no upper limit.
  if (req.ScaleMax > 0 && req.ScaleMax < shortSide) target = req.ScaleMax;
  const bool up = target > shortSide;
  const bool keep = target == shortSide;

  std::string pad = req.PadMode;
  // A square source counts as portrait. Any mode other than the two names leaves padW and padH at
  // 0, which means no padding.
  if (pad == "auto") pad = h < w ? "landscape" : "portrait";

  int64_t padW = 0, padH = 0;
  const double t = static_cast<double>(target);
  if (pad == "portrait") {
    // An unchanged short side lets the frame grow around the picture; otherwise the frame's own
    // short side is the target, so 720 gives 720x1280.
    if (keep) {
      std::tie(padW, padH) = fitRatio(w, h, 9, 16);
    } else {
      padW = target;
      padH = evenRound(t * 16 / 9);
    }
  } else if (pad == "landscape") {
    if (keep) {
      std::tie(padW, padH) = fitRatio(w, h, 16, 9);
    } else {
      padW = evenRound(t * 16 / 9);
      padH = target;
    }
  }

  int64_t cw = w, ch = h;
  // A source without a picture size has nothing to scale (and no side to
  // divide by); the probe refuses such files before a plan is made.
  if (shortSide > 0) {
    if (padW < 1) {
      if (!keep) {
        const double f = t / static_cast<double>(shortSide);
        cw = evenRound(f * static_cast<double>(w));
        ch = evenRound(f * static_cast<double>(h));
        filters.push_back(fmt::format("scale={}:{}", cw, ch));
      }
    } else {
      // The smaller factor makes the whole picture fit. 1920x1080 with target 720 in portrait has
      // factors 0.375 and about 1.19, so it scales to 720x404 and is then padded to 720x1280.
      const double s = std::min(static_cast<double>(padW) / static_cast<double>(w),
                                static_cast<double>(padH) / static_cast<double>(h));
      const int64_t v = evenRound(static_cast<double>(w) * s);
      const int64_t u = evenRound(s * static_cast<double>(h));
      if (!keep && (v != w || u != h)) {
        filters.push_back(fmt::format("scale={}:{}", v, u));
        cw = v;
        ch = u;
      }
    }
  }

  if (!keep) {
    const std::string label = target >= 1440 ? "2K" : "720P";
    plan.suffix = (up ? "_拉伸" : "_") + label;
  }

  // Must follow scaling, since pad cannot make a frame smaller than its input. A picture that
  // already fills the frame gets neither bars nor a ratio suffix.
  if (cw < padW || ch < padH) {
    filters.push_back(fmt::format("pad={}:{}:(ow-iw)/2:(oh-ih)/2:black", padW, padH));
    plan.suffix += padH > padW ? "_9x16" : "_16x9";
    cw = padW;
    ch = padH;
  }

  // Placed after pad, so the black bars carry the noise too.
  if (req.NoiseSeed > 0)
    filters.push_back(fmt::format("noise=alls=2:allf=t+u:all_seed={}", req.NoiseSeed));

  // An empty filter means nothing to do, so a source below the floor gets a filter that changes no
  // pixels, just to have it encoded again at the higher rate.
  if (req.BitrateBoost && meta.Bitrate >= 1 && meta.Bitrate < kBitrateFloor && filters.empty())
    filters.push_back("null");

  for (std::size_t i = 0; i < filters.size(); ++i) {
    if (i > 0) plan.filter += ",";
    plan.filter += filters[i];
  }
  plan.width = cw;
  plan.height = ch;
  return plan;
}

Status checkPlanSize(const ProcessPlan& plan) {
  if (plan.width > kMaxPlannedSide || plan.height > kMaxPlannedSide)
    return fail(errorf("输出尺寸超出范围: {}x{}", plan.width, plan.height));
  return {};
}

double pixelRatio(const VideoFileMeta& meta, const ProcessPlan& plan) {
  if (plan.width <= 0 || plan.height <= 0 || meta.Width <= 0 || meta.Height <= 0) return 1;
  const double r = (static_cast<double>(plan.width) * static_cast<double>(plan.height)) /
                   (static_cast<double>(meta.Width) * static_cast<double>(meta.Height));
  return r < 1 ? 1 : r;
}

std::vector<std::string> buildQualityArgs(const std::string& encoder, int64_t src, double ratio,
                                          const ProcessVideoRequest& req) {
  // The floor comes before the request's own rate mode and overrides it. A source rate of 0 is
  // unknown and does not trigger it.
  if (req.BitrateBoost && src >= 1 && src < kBitrateFloor)
    return {"-b:v",     std::to_string(kBitrateFloor),    "-maxrate", std::to_string(kBitrateFloor),
            "-bufsize", std::to_string(2 * kBitrateFloor)};
  if (req.BitrateMode == "crf") {
    const std::string c = std::to_string(req.CRF > 0 ? req.CRF : 26);
    // Each hardware encoder takes constant quality through its own options; "-crf" serves the
    // rest, such as libx264.
    if (encoder == "h264_amf") return {"-qp_i", c, "-qp_p", c};
    if (encoder == "h264_nvenc") return {"-rc", "vbr", "-cq", c};
    if (encoder == "h264_qsv") return {"-q", c};
    return {"-crf", c};
  }
  if (req.BitrateMode == "bitrate" && req.BitrateK > 0)
    return {"-b:v", std::to_string(req.BitrateK) + "k"};
  // An unknown source rate counts as 8000000. For a source of 2000000 and ratio 4, b is 8000000,
  // giving an average of 7200000, a maximum of 8000000 and a buffer of 16000000.
  int64_t b = src > 0 ? src : 8000000;
  if (ratio > 1) b = static_cast<int64_t>(static_cast<double>(b) * ratio);
  return {"-b:v",     std::to_string(static_cast<int64_t>(0.9 * static_cast<double>(b))),
          "-maxrate", std::to_string(b),
          "-bufsize", std::to_string(2 * b)};
}

std::vector<std::string> encodeArgs(const EncodeJob& job, const std::string& encoder,
                                    bool hwDecode) {
  // "-y" lets FFmpeg write over a file that already exists, as one from createResultTemp does,
  // instead of asking.
  std::vector<std::string> a{"-hide_banner", "-y"};
  // An input option, so it has to stand before "-i".
  if (hwDecode) a.insert(a.end(), {"-hwaccel", "auto"});
  a.insert(a.end(),
           {"-i", job.input, "-map", "0:v?", "-map", "0:a?", "-vf", job.filter, "-c:v", encoder});
  if (encoder == "libx264") a.insert(a.end(), {"-preset", "medium"});
  ProcessPlan plan{job.filter, "", job.width, job.height};
  for (auto& s :
       buildQualityArgs(encoder, job.meta.Bitrate, pixelRatio(job.meta, plan), job.request))
    a.push_back(std::move(s));
  // Options apply to the output named after them, so the forced rate must be added before
  // job.output.
  for (auto& s : frameRateGuardArgs(&job.meta)) a.push_back(std::move(s));
  a.insert(a.end(), {"-pix_fmt", "yuv420p", "-c:a", "copy", "-movflags", "+faststart", "-progress",
                     "pipe:1", "-nostats", job.output});
  return a;
}

std::vector<std::string> EncodeJob::args(const std::string& encoder, bool hwDecode) const {
  return encodeArgs(*this, encoder, hwDecode);
}

bool planNeedsSoftwareEncoder(const ProcessPlan& plan) {
  return plan.width > kHardwareEncoderMaxSide || plan.height > kHardwareEncoderMaxSide;
}

}  // namespace velmora::core
