// A process that downloads one address into one folder and says "progress"
// on its standard output at the first progress event; the sweep test kills
// it with SIGKILL in the middle.
#include <cstdio>
#include <mutex>

#include "core/client.hpp"

namespace {

class Announcer : public velmora::core::EventSink {
 public:
  void Emit(std::string_view event, const nlohmann::ordered_json&) override {
    std::call_once(once_, [] {
      std::fputs("progress\n", stdout);
      std::fflush(stdout);
    });
  }

 private:
  std::once_flag once_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  Announcer sink;
  velmora::core::Client client(sink);
  auto r = client.Download({"child", argv[1], argv[2], "v.mp4", {}, 4});
  return r ? 0 : 1;
}
