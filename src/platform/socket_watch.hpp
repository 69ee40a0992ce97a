#pragma once
// Watching a served connection for the peer going away while the server has
// nothing to send (long-lived streams notice a closed page this way).
#include <chrono>
#include <string>

namespace velmora::platform {

// The descriptor of this process's TCP connection with these ends, or -1.
int findConnectionSocket(int localPort, const std::string& remoteAddr, int remotePort);

// True when the peer has closed or reset the connection (waits at most timeout).
bool peerClosed(int fd, std::chrono::milliseconds timeout);

}  // namespace velmora::platform
