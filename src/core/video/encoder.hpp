#pragma once
// Choosing the H.264 encoder: a hardware one that passes a tiny test encode
// on this machine, else the software encoder. Decided once per process.
#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "core/context/context.hpp"
#include "core/errors/error.hpp"

namespace velmora::core {

inline constexpr std::string_view kSoftwareEncoder = "libx264";
inline constexpr std::array<std::string_view, 3> kHardwareEncoders{"h264_nvenc", "h264_qsv",
                                                                   "h264_amf"};
inline constexpr std::chrono::seconds kEncoderTestTimeout{10};

// A 0.1 s black 64x64 picture through the encoder into the null output.
bool tryH264Encoder(const std::string& ffmpegPath, const std::string& encoder,
                    std::chrono::milliseconds timeout = kEncoderTestTimeout);

// The process-wide choice. The first caller starts the detection on a thread
// of its own; every caller waits for it, but a caller's cancellation ends
// only its own wait (the detection goes on for the others).
class H264EncoderChoice {
 public:
  H264EncoderChoice() = default;
  ~H264EncoderChoice();
  H264EncoderChoice(const H264EncoderChoice&) = delete;
  H264EncoderChoice& operator=(const H264EncoderChoice&) = delete;

  // The chosen name, or ctx's error when ctx is done first.
  Result<std::string> get(const Context& ctx);
  // Waits without a token.
  std::string detectH264Encoder();

  void setTestTimeout(std::chrono::milliseconds t) { testTimeout_ = t; }

 private:
  void detect();

  std::mutex mu_;
  std::condition_variable cv_;
  bool started_ = false;
  bool done_ = false;
  std::string h264Encoder_{kSoftwareEncoder};
  std::thread worker_;
  std::chrono::milliseconds testTimeout_ = kEncoderTestTimeout;
};

}  // namespace velmora::core
