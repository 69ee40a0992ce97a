#pragma once
// From a request and the source's metadata to a concrete FFmpeg job: filter
// chain, output size, name suffix, quality arguments and the argument list.
// Pure: nothing here touches files or processes.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/errors/error.hpp"
#include "core/media/video_file_meta.hpp"
#include "core/video/requests.hpp"

namespace velmora::core {

struct ProcessPlan {
  std::string filter;  // filters joined by ","; empty: nothing to do
  std::string suffix;  // appended to the output's stem
  int64_t width = 0;
  int64_t height = 0;

  friend bool operator==(const ProcessPlan&, const ProcessPlan&) = default;
};

// Below this source bit rate the floor (when asked for) raises it.
inline constexpr int64_t kBitrateFloor = 516000;
// Beyond this side hardware encoders are not asked.
inline constexpr int64_t kHardwareEncoderMaxSide = 4096;
// Beyond this side a plan is refused before anything runs.
inline constexpr int64_t kMaxPlannedSide = 16384;

int64_t evenRound(double x);
std::pair<int64_t, int64_t> fitRatio(int64_t w, int64_t h, int64_t rw, int64_t rh);

ProcessPlan buildProcessPlan(const VideoFileMeta& meta, const ProcessVideoRequest& req);

// "输出尺寸超出范围: WxH" for a side above kMaxPlannedSide.
Status checkPlanSize(const ProcessPlan& plan);

// The output's pixel count over the source's, never below 1; 1 when unknown.
double pixelRatio(const VideoFileMeta& meta, const ProcessPlan& plan);

std::vector<std::string> buildQualityArgs(const std::string& encoder, int64_t sourceBitrate,
                                          double ratio, const ProcessVideoRequest& req);

// One job's inputs; args() is the builder the runner calls with the encoder
// and whether hardware decoding is asked.
struct EncodeJob {
  std::string input;
  std::string filter;
  std::string output;
  VideoFileMeta meta;
  ProcessVideoRequest request;
  int64_t width = 0;  // the plan's output size
  int64_t height = 0;

  std::vector<std::string> args(const std::string& encoder, bool hwDecode) const;
};

using EncodeArgsBuilder = std::function<std::vector<std::string>(const std::string&, bool)>;

std::vector<std::string> encodeArgs(const EncodeJob& job, const std::string& encoder,
                                    bool hwDecode);

// The encoder for a plan: software beyond kHardwareEncoderMaxSide.
bool planNeedsSoftwareEncoder(const ProcessPlan& plan);

}  // namespace velmora::core
