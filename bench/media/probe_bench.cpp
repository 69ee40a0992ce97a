// Metadata probes for the benchmark script: "local <file>..." probes each file
// and prints "path width height duration_ms" lines, then the total time;
// "remote <url>" probes one address.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/media/probe_local.hpp"
#include "core/media/probe_remote.hpp"

using namespace velmora;

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "remote") == 0) {
    auto meta = core::ProbeVideoMeta(argv[2], {});
    std::printf("%d %d %lld\n", meta.width, meta.height, static_cast<long long>(meta.size));
    return 0;
  }
  if (argc < 3 || std::strcmp(argv[1], "local") != 0) {
    std::fprintf(stderr, "usage: %s local <file>... | remote <url>\n", argv[0]);
    return 2;
  }
  std::vector<core::LocalVideoMeta> results;
  auto start = std::chrono::steady_clock::now();
  for (int i = 2; i < argc; ++i) results.push_back(core::ProbeLocalVideoMeta(argv[i]));
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (int i = 2; i < argc; ++i) {
    const auto& m = results[static_cast<size_t>(i - 2)];
    std::printf("%s %d %d %lld\n", argv[i], m.width, m.height,
                static_cast<long long>(m.durationMs));
  }
  std::printf("total %.6f\n", seconds);
  return 0;
}
