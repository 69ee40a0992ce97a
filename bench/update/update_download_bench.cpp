// One self-update download for the benchmark script: fetches the statement
// beside <url>, accepts it with the given public key (base64 of the 32 raw
// bytes, as the build setting takes it), then downloads and verifies the
// release into memory exactly as the updater does, without replacing
// anything. Prints one line:
//   seconds <s> bytes <n> sha256 <hex> rss_before_kib <k> hwm_after_kib <k>
// The digest is taken again after the clock stops, for the script to compare
// with the served file.
#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "app/update/download.hpp"
#include "app/update/release_statement.hpp"
#include "app/update/updater.hpp"
#include "core/cloud/api_request.hpp"
#include "core/version/version.hpp"

using namespace velmora;
using namespace velmora::app::update;

namespace {

long statusKib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(in, line))
    if (line.starts_with(prefix)) return std::stol(line.substr(prefix.size()));
  return -1;
}

std::string sha256Hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr);
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", digest[i]);
    out += hex;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <url> <public-key-base64>\n", argv[0]);
    return 2;
  }
  const std::string url = argv[1];
  auto key = keyFromSetting(argv[2]);
  if (!key) {
    std::fprintf(stderr, "not a public key: %s\n", argv[2]);
    return 2;
  }
  // The test host's rule: http on 127.0.0.1 is allowed, so Debian's nginx can serve plainly.
  const AddressRule rule = AddressRule::HttpsOrLoopbackHttp;
  const FetchLimits limits;
  // Made before the baseline, so its one-time set-up is not counted as the download's memory.
  const core::HttpClient& client = core::cloudHTTPClient();
  const long rssBefore = statusKib("VmRSS");

  const auto t0 = std::chrono::steady_clock::now();
  auto text = fetchStatement(client, url, rule, limits);
  if (!text) {
    std::fprintf(stderr, "statement: %s\n", text.error().message().c_str());
    return 1;
  }
  auto statement = acceptReleaseStatement(*text, *key, kReleaseTarget, core::fullVersion());
  if (!statement) {
    std::fprintf(stderr, "statement refused: %s\n", statement.error().message().c_str());
    return 1;
  }
  // What the updater does per piece before it throttles its events: the whole percentage.
  int lastPercent = -1;
  auto progress = [&](uint64_t received, uint64_t total) {
    const int percent = total == 0 ? 100 : static_cast<int>(received * 100 / total);
    if (percent != lastPercent) lastPercent = percent;
  };
  auto body = downloadRelease(client, url, rule, *statement, limits, progress);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!body) {
    std::fprintf(stderr, "download: %s\n", body.error().message().c_str());
    return 1;
  }
  const long hwmAfter = statusKib("VmHWM");
  std::printf("seconds %.6f bytes %zu sha256 %s rss_before_kib %ld hwm_after_kib %ld\n", seconds,
              body->size(), sha256Hex(*body).c_str(), rssBefore, hwmAfter);
  return 0;
}
