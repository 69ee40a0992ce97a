#pragma once
// Blocking work on a connected socket that a server thread owns for the
// length of one reply: sending with a stall limit, noticing a peer that went
// away, and cutting a connection another thread is blocked on.
#include <chrono>
#include <initializer_list>
#include <string_view>

namespace velmora::platform {

// Sends every byte of the pieces, in order. Waits for the peer to make room
// at most stallLimit at a time; false when the connection failed, was shut
// down, or the peer stalled that long.
bool sendAll(int fd, std::initializer_list<std::string_view> pieces,
             std::chrono::milliseconds stallLimit);

// True when the peer has closed or reset the connection (waits at most timeout).
bool peerClosed(int fd, std::chrono::milliseconds timeout);

// Keeps fd from the programs this process starts. The web view's helper
// processes are started by the toolkit, which passes on every descriptor not
// marked so; a listening socket of ours held by them would outlive us and let
// the page's own process take our connections.
void keepFromChildren(int fd);

// Shuts both directions: a thread blocked sending to or waiting on fd wakes
// and fails. The descriptor stays open for its owner to close.
void shutdownSocket(int fd);

}  // namespace velmora::platform
