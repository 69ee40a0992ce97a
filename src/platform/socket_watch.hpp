#pragma once
// Watching a served connection for the peer going away while the server has
// nothing to send (long-lived streams notice a closed page this way).
#include <chrono>
#include <string>
#include <utility>

namespace velmora::platform {

// The descriptor of this process's TCP connection with these ends, or -1.
int findConnectionSocket(int localPort, const std::string& remoteAddr, int remotePort);

// True when the peer has closed or reset the connection (waits at most timeout).
bool peerClosed(int fd, std::chrono::milliseconds timeout);

// Watches one served connection. The descriptor is looked up the first time
// closed() is asked, so requests that end quickly never pay for the search.
class PeerWatch {
 public:
  PeerWatch(int localPort, std::string remoteAddr, int remotePort)
      : localPort_(localPort), remoteAddr_(std::move(remoteAddr)), remotePort_(remotePort) {}
  bool closed() {
    if (fd_ == kUnknown) fd_ = findConnectionSocket(localPort_, remoteAddr_, remotePort_);
    return peerClosed(fd_, std::chrono::milliseconds(0));
  }

 private:
  static constexpr int kUnknown = -2;
  int localPort_;
  std::string remoteAddr_;
  int remotePort_;
  int fd_ = kUnknown;
};

}  // namespace velmora::platform
