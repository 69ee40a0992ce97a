/*
 * Implements the helpers the download tests share: recorders for events, pauses and log lines,
 * file and checksum functions, a stalling HTTP server and the folders of one test. The recorders
 * may be written from other threads while the test reads them, so their data sits behind a mutex,
 * and readers get copies. The waiting methods sleep on a condition variable until their condition
 * holds or a scaled limit runs out. The server does all its socket work on one thread that polls
 * the listener and the open connections.
 */
#include "dl_test_support.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/logging/log.hpp"
#include "support/time_scale.hpp"

namespace velmora::testing {

void RecordingSink::Emit(std::string_view event, const nlohmann::ordered_json& payload) {
  std::lock_guard lk(mu_);
  texts_.push_back(std::string(event) + " " + payload.dump());
  // Every event is kept as text, but only this one is parsed. A missing taskID or progress makes
  // at() throw, while a missing bytes or total becomes -2, which no real size can be.
  if (event == "dl:progress") {
    events_.push_back({payload.at("taskID").get<std::string>(), payload.at("progress").get<int>(),
                       payload.value("bytes", int64_t{-2}), payload.value("total", int64_t{-2})});
  }
  cv_.notify_all();
}

std::vector<ProgressEvent> RecordingSink::progress() const {
  std::lock_guard lk(mu_);
  return events_;
}

std::vector<int> RecordingSink::progressOf(const std::string& taskID) const {
  std::lock_guard lk(mu_);
  std::vector<int> out;
  for (const auto& e : events_)
    if (e.taskID == taskID) out.push_back(e.progress);
  return out;
}

std::vector<ProgressEvent> RecordingSink::eventsOf(const std::string& taskID) const {
  std::lock_guard lk(mu_);
  std::vector<ProgressEvent> out;
  for (const auto& e : events_)
    if (e.taskID == taskID) out.push_back(e);
  return out;
}

std::vector<std::string> RecordingSink::payloadTexts() const {
  std::lock_guard lk(mu_);
  return texts_;
}

bool RecordingSink::waitForProgress(const std::string& taskID) {
  std::unique_lock lk(mu_);
  // The condition is tested before the first sleep, so an event that arrived earlier counts as
  // well; false means the limit ran out.
  return cv_.wait_for(lk, budget(std::chrono::seconds(20)), [&] {
    for (const auto& e : events_)
      if (e.taskID == taskID) return true;
    return false;
  });
}

std::string patternBytes(size_t n, uint32_t seed) {
  std::string out(n, '\0');
  // Spreads neighbouring seeds over the 32-bit range; seed 0, for instance, starts at 12345. The
  // shifts and xors below turn 0 into 0 again, so a start at 0 would give nothing but zero bytes.
  uint32_t x = seed * 2654435761u + 12345u;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out[i] = static_cast<char>(x & 0xFF);
  }
  return out;
}

void writeFile(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as an empty string, not as an error.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string sha256Hex(const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    // High half first: the byte 0x3f gives hex[3] and then hex[15], so "3f".
    out.push_back(hex[md[i] >> 4]);
    out.push_back(hex[md[i] & 15]);
  }
  return out;
}

std::string gzipBytes(const std::string& plain) {
  z_stream z{};
  // Adding 16 to the window size of 15 bits makes zlib write a gzip header and trailer in place of
  // its own.
  deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  // deflateBound is the upper limit for compressing the input in one go, so the single deflate
  // call below can finish the stream without a loop.
  std::string out(deflateBound(&z, plain.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  z.avail_in = static_cast<uInt>(plain.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  // Cuts off the unused tail, whose zero bytes would otherwise follow the gzip stream.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string sha256File(const fs::path& p) {
  return sha256Hex(readFile(p));
}

std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // A directory iterator promises no order, so sorting lets tests compare with a fixed list. A
  // space sorts before a dot, which puts "v (1).mp4" ahead of "v.mp4".
  std::sort(out.begin(), out.end());
  return out;
}

std::string repeated(std::string_view unit, size_t n) {
  std::string out;
  out.reserve(unit.size() * n);
  for (size_t i = 0; i < n; ++i) out += unit;
  return out;
}

std::function<bool(const core::Context&, std::chrono::milliseconds)> RecordingPause::fn() {
  // The closure holds its own reference to the state, so it stays usable after this object is
  // gone.
  auto s = s_;
  bool hold = hold_;
  return [s, hold](const core::Context& ctx, std::chrono::milliseconds d) {
    {
      std::lock_guard lk(s->mu);
      s->pauses.push_back(d);
    }
    s->cv.notify_all();
    // Both returns say whether the context has ended: this one after really waiting for up to d,
    // the other at once.
    if (hold) return ctx.waitFor(d);
    return ctx.done();
  };
}

std::vector<std::chrono::milliseconds> RecordingPause::pauses() const {
  std::lock_guard lk(s_->mu);
  return s_->pauses;
}

bool RecordingPause::waitForFirst() {
  std::unique_lock lk(s_->mu);
  return s_->cv.wait_for(lk, budget(std::chrono::seconds(20)), [&] { return !s_->pauses.empty(); });
}

HoldingServer::HoldingServer(Reply reply) : reply_(std::move(reply)) {
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listenFd_, 16) != 0)
    throw std::runtime_error("holding server: cannot listen");
  // The port was left at 0, so the system picked a free one, and getsockname reads it back.
  socklen_t len = sizeof addr;
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Started only when the socket listens and all members exist, because serve() also uses members
  // declared after thread_.
  thread_ = std::thread([this] { serve(); });
}

HoldingServer::~HoldingServer() {
  // The flag is set before the shutdown that wakes the poll, so the thread sees it and returns.
  // The listening descriptor is closed only after the join, so its number cannot be reused while
  // the thread still polls it.
  stopping_ = true;
  shutdown(listenFd_, SHUT_RDWR);
  thread_.join();
  close(listenFd_);
  std::lock_guard lk(mu_);
  for (int c : conns_) close(c);
}

std::string HoldingServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> HoldingServer::heads() const {
  std::lock_guard lk(mu_);
  return heads_;
}

bool HoldingServer::waitForRequests(size_t n) {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, budget(std::chrono::seconds(20)), [&] { return heads_.size() >= n; });
}

void HoldingServer::serve() {
  std::vector<pollfd> fds;
  std::vector<std::string> pending;  // partial request heads, per connection
  for (;;) {
    // Slot 0 is the listener; slot i belongs to entry i - 1 of both conns_ and pending, so these
    // two lists must keep the same order and length.
    fds.assign(1, pollfd{listenFd_, POLLIN, 0});
    std::vector<int> conns;
    {
      std::lock_guard lk(mu_);
      conns = conns_;
    }
    for (int c : conns) fds.push_back(pollfd{c, POLLIN, 0});
    // The 100 ms limit makes the loop look at stopping_ even when no socket has anything to
    // report.
    if (poll(fds.data(), fds.size(), 100) < 0 || stopping_) return;
    if (fds[0].revents & (POLLERR | POLLHUP)) return;
    if (fds[0].revents & POLLIN) {
      int c = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        if (stopping_) return;
        continue;
      }
      std::lock_guard lk(mu_);
      conns_.push_back(c);
      // The new connection has no slot in fds yet, so it is first read in the next round.
      pending.emplace_back();
    }
    std::vector<int> dead;
    for (size_t i = 1; i < fds.size(); ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      ssize_t n = recv(fds[i].fd, buf, sizeof buf, 0);
      if (n <= 0) {
        // Only noted here: erasing at once would shift pending against the slots of fds that this
        // loop still has to visit.
        dead.push_back(fds[i].fd);
        continue;
      }
      std::string& head = pending[i - 1];
      head.append(buf, static_cast<size_t>(n));
      size_t end = head.find("\r\n\r\n");
      // A head may arrive in pieces, so nothing is answered before the blank line that ends it.
      if (end == std::string::npos) continue;
      std::string req = head.substr(0, end + 4);
      head.erase(0, end + 4);
      std::string out = reply_(req);
      {
        std::lock_guard lk(mu_);
        // Recorded before the reply goes out, so a client that has its answer can rely on heads()
        // containing the request.
        heads_.push_back(req);
      }
      cv_.notify_all();
      size_t off = 0;
      while (off < out.size()) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns writing to a
        // closed peer into an error return, where SIGPIPE would end the test process.
        ssize_t w = send(fds[i].fd, out.data() + off, out.size() - off, MSG_NOSIGNAL);
        if (w <= 0) break;
        off += static_cast<size_t>(w);
      }
    }
    if (!dead.empty()) {
      std::lock_guard lk(mu_);
      for (int d : dead) {
        for (size_t k = 0; k < conns_.size(); ++k) {
          // Searched by descriptor because each removal shifts the later indexes; both lists then
          // lose the same position and stay aligned.
          if (conns_[k] != d) continue;
          close(d);
          conns_.erase(conns_.begin() + static_cast<long>(k));
          pending.erase(pending.begin() + static_cast<long>(k));
          break;
        }
      }
    }
  }
}

LogLines::LogLines() {
  auto s = s_;
  obs_ = std::make_unique<core::LogObserver>([s](std::string_view line) {
    std::lock_guard lk(s->mu);
    s->lines.emplace_back(line);
  });
}

std::vector<std::string> LogLines::lines() const {
  std::lock_guard lk(s_->mu);
  return s_->lines;
}

std::vector<std::string> LogLines::containing(const std::string& part) const {
  std::vector<std::string> out;
  // lines() hands back a copy, so the search runs without holding the lock the observer needs.
  for (auto& l : lines())
    if (l.find(part) != std::string::npos) out.push_back(l);
  return out;
}

// Members are initialised in the order the struct declares them, so root exists before the paths
// and environment values derived from it.
DownloadTestEnv::DownloadTestEnv()
    : saveDir(root.path() / "save"),
      registry(root.path() / "reg" / "tmp_registry.txt"),
      regEnv("VELMORA_TMPREG_FILE", registry.string()),
      cacheEnv("XDG_CACHE_HOME", (root.path() / "cache").string()) {
  fs::create_directories(saveDir);
}

std::string DownloadTestEnv::registryText() const {
  // A registry that was never written counts as an empty one.
  return fs::exists(registry) ? readFile(registry) : "";
}

}  // namespace velmora::testing
