// The host side of the video benchmark (bench/video/bench.py drives it):
//   detect                      first call's encoder detection
//   encode <ffmpeg> <args>...   one runner job with the given arguments
//   process <req_json>          ProcessVideoFile after a warm-up detection
//   fission <req_json>          FissionVideo (the detection first when deep)
//   fission-nohash <req_json>   the same without the manifest's hashes
// Each prints "wall <s> self_cpu <s> child_cpu <s>" on its last line: the
// host's own CPU time apart from its children's (FFmpeg's).
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/events/event_sink.hpp"
#include "core/video/encode_runner.hpp"
#include "core/video/engine.hpp"
#include "localserver/methods_video.hpp"

using namespace velmora;

namespace {

struct NullSink : core::EventSink {
  void Emit(std::string_view, const nlohmann::ordered_json&) override {}
};

double seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

struct Meter {
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  rusage self0{}, child0{};
  Meter() {
    getrusage(RUSAGE_SELF, &self0);
    getrusage(RUSAGE_CHILDREN, &child0);
  }
  void print() const {
    rusage self{}, child{};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &child);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double selfCpu = seconds(self.ru_utime) + seconds(self.ru_stime) - seconds(self0.ru_utime) -
                     seconds(self0.ru_stime);
    double childCpu = seconds(child.ru_utime) + seconds(child.ru_stime) - seconds(child0.ru_utime) -
                      seconds(child0.ru_stime);
    std::printf("wall %.4f self_cpu %.4f child_cpu %.4f\n", wall, selfCpu, childCpu);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: %s detect | encode <ffmpeg> <args>... | process <json> | fission <json>\n",
                 argv[0]);
    return 2;
  }
  NullSink sink;
  core::VideoEngine engine(sink);
  const std::string cmd = argv[1];
  if (cmd == "detect") {
    Meter m;
    std::printf("encoder %s\n", engine.detectH264Encoder().c_str());
    m.print();
    return 0;
  }
  if (cmd == "encode" && argc >= 3) {
    std::vector<std::string> args(argv + 3, argv + argc);
    Meter m;
    auto st =
        core::runFFmpegEncode(core::Context::background(), argv[2], args, 0, nullptr, "bench");
    if (!st) std::printf("error %s\n", st.error().message().c_str());
    m.print();
    return st ? 0 : 1;
  }
  if ((cmd == "process" || cmd == "fission" || cmd == "fission-nohash") && argc >= 3) {
    if (cmd == "fission-nohash") {
      core::VideoLimits l = engine.limits();
      l.hashVariants = false;
      engine.setLimits(l);
    }
    const bool deep = std::strstr(argv[2], "\"deep\"") != nullptr;
    if (cmd == "process" || deep) engine.detectH264Encoder();  // excluded from the timing
    Meter m;
    if (cmd == "process") {
      auto req = localserver::decodeProcessVideoRequest(argv[2]);
      auto r = req ? engine.ProcessVideoFile(*req) : core::Result<core::ProcessResult>(
                                                         core::fail(req.error()));
      if (!r)
        std::printf("error %s\n", r.error().message().c_str());
      else
        std::printf("output %s\n", r->Output.c_str());
      m.print();
      return r ? 0 : 1;
    }
    auto req = localserver::decodeFissionVideoRequest(argv[2]);
    auto r = req ? engine.FissionVideo(*req)
                 : core::Result<core::FissionVideoResult>(core::fail(req.error()));
    if (!r) {
      std::printf("error %s\n", r.error().message().c_str());
    } else {
      for (const auto& v : r->Manifest)
        std::printf("variant %s %s\n", v.Path.c_str(), v.Sha256.c_str());
    }
    m.print();
    return r ? 0 : 1;
  }
  std::fprintf(stderr, "unknown command %s\n", cmd.c_str());
  return 2;
}
