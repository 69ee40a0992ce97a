#pragma once
// A bare loopback server for answers no HTTP library would send: it reads
// each request head, writes a fixed response head, then streams filler body
// bytes until a count is reached or the peer goes away, and reports how many
// body bytes the kernel accepted. Its send buffer is small, so that count
// shows how much the client actually read.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmora::testing {

class ScriptedSocketServer {
 public:
  ScriptedSocketServer(std::string responseHead, uint64_t bodyBytes);
  ~ScriptedSocketServer();
  ScriptedSocketServer(const ScriptedSocketServer&) = delete;
  ScriptedSocketServer& operator=(const ScriptedSocketServer&) = delete;

  std::string url(const std::string& path) const;
  // Waits (up to 10 s) until `count` connections have ended, then returns
  // the body bytes sent on each.
  std::vector<uint64_t> bodyBytesSent(size_t count);
  std::vector<std::string> requestHeads();

 private:
  void run();
  void serveOne(int fd);

  std::string head_;
  uint64_t bodyBytes_;
  int listenFd_ = -1;
  int wakeFds_[2] = {-1, -1};
  int port_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<uint64_t> sent_;
  std::vector<std::string> heads_;
  std::thread thread_;
};

}  // namespace velmora::testing
