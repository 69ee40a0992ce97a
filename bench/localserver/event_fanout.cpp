// Event fan-out: 10 subscribers on real loopback streams, 100,000 events;
// prints frames per second delivered and how many were lost.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "support/local_service.hpp"

using namespace velmora;
using namespace std::chrono;

// The main thread emits while one thread per subscriber counts frames. The counters in perReader
// pace the emitter, and delivered gives the final total.
int main(int argc, char** argv) {
  const int subscribers = 10;
  const int events = argc > 1 ? std::atoi(argv[1]) : 100000;
  localserver::ServerOptions o;
  o.token = "bench";
  o.dist = testing::samplePages();
  o.shellIdentifier = "desktop";
  testing::LocalService svc(std::move(o));

  std::atomic<long long> delivered{0};
  // Sized once up front, since atomics cannot be moved by a growing vector. Each reader writes its
  // own slot.
  std::vector<std::atomic<long long>> perReader(subscribers);
  std::atomic<int> ready{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < subscribers; ++i) {
    // i is copied because the loop changes it while the threads run. The rest is shared by
    // reference, which holds because main joins every reader before returning.
    readers.emplace_back([&, i] {
      int fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(static_cast<uint16_t>(svc.port()));
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      std::string req = "GET /local/events HTTP/1.1\r\nHost: " + svc.host() +
                        "\r\nAuthorization: Bearer bench\r\n\r\n";
      send(fd, req.data(), req.size(), 0);
      ++ready;
      std::vector<char> buf(1 << 16);
      long long frames = 0;
      std::string carry;
      for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 1000) <= 0) break;  // a second of silence: the run is over
        ssize_t n = recv(fd, buf.data(), buf.size(), 0);
        if (n <= 0) break;
        carry.append(buf.data(), static_cast<size_t>(n));
        size_t pos = 0, hit;
        // A frame ends at an empty line, and one recv may bring several frames or part of one.
        // With "a\n\nb" in carry, one frame is counted, pos becomes 3 and "b" stays for the next
        // read. The response head's "\r\n\r\n" has no two adjacent newlines, so it does not count
        // as a frame.
        while ((hit = carry.find("\n\n", pos)) != std::string::npos) {
          ++frames;
          ++delivered;
          ++perReader[i];
          pos = hit + 2;
        }
        carry.erase(0, pos);
      }
      (void)frames;
      close(fd);
    });
  }
  // ready only says that the requests were sent. The subscriber count shows that the server has
  // registered them, so the first event already has all ten listeners.
  while (ready < subscribers ||
         svc.server().events().subscriberCount() < static_cast<size_t>(subscribers))
    std::this_thread::sleep_for(milliseconds(5));

  auto start = steady_clock::now();
  // Readers keep up: never more than 200 frames in flight per subscriber
  // (the queues hold 256), so nothing may be dropped.
  for (int i = 0; i < events; ++i) {
    // At i = 250 this waits until every reader has counted 50 frames. Up to i = 200 the bound is
    // not above zero, so nothing waits.
    for (auto& r : perReader)
      while (r.load() < i - 200) std::this_thread::yield();
    svc.server().events().Emit("dl:progress", {{"taskID", "bench"}, {"progress", i % 101}});
  }
  auto emitted = steady_clock::now();
  for (auto& t : readers) t.join();
  // Readers stop after a second without data; that second is not delivery time.
  double seconds = duration<double>(steady_clock::now() - start).count() - 1.0;
  // Widened before multiplying, so a large event count from the command line cannot overflow int.
  long long expected = static_cast<long long>(events) * subscribers;
  std::printf("emit: %d events in %.3f s\n", events, duration<double>(emitted - start).count());
  std::printf(
      "delivered: %lld of %lld frames (%lld lost) in %.3f s = %.0f frames/s (goal > 200000, none "
      "lost)\n",
      delivered.load(), expected, expected - delivered.load(), seconds, delivered.load() / seconds);
  return 0;
}
