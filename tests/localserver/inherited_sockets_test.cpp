// The service's sockets stay out of the programs the process starts. The web
// view's helper processes are started by the toolkit, which hands on every
// descriptor not marked close-on-exec: without the mark, the page's own
// process held the service's listening socket, could take its connections,
// and kept the port after the app had gone.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "localserver/listener.hpp"
#include "localserver/listening_socket.hpp"
#include "support/local_service.hpp"

namespace velmora::localserver {
namespace {

// The socket inodes a freshly started shell holds, as a toolkit's plain
// fork and exec would hand them on.
std::set<std::string> inheritedSockets() {
  std::set<std::string> out;
  FILE* p = popen("for f in /proc/$$/fd/*; do readlink \"$f\"; done 2>/dev/null", "r");
  if (!p) return out;
  char line[256];
  while (fgets(line, sizeof line, p)) {
    std::string s(line);
    if (s.rfind("socket:[", 0) == 0) out.insert(s.substr(8, s.find(']') - 8));
  }
  pclose(p);
  return out;
}

std::string inodeOf(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 ? std::to_string(st.st_ino) : "?";
}

// Inodes of the established connections whose local port is `port`, from
// the kernel's table (the service's own ends of its connections).
std::set<std::string> serverEnds(int port) {
  std::set<std::string> out;
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);
  char want[8];
  std::snprintf(want, sizeof want, "%04X", port);
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string slot, local, remote, state, queues, timer, retr, uid, timeout, inode;
    f >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
    if (state == "01" && local.substr(local.find(':') + 1) == want) out.insert(inode);
  }
  return out;
}

TEST(InheritedSockets, TheListenerAndItsConnectionsAreNotHandedToChildren) {
  auto listener = Listen(0, 1);
  ASSERT_TRUE(listener) << listener.error().message();
  const std::string listening = inodeOf(listener->socket->acceptor.native_handle());
  EXPECT_EQ(inheritedSockets().count(listening), 0u) << "the listening socket " << listening;

  testing::LocalService svc(testing::sampleOptions("tok"));
  auto client = svc.client();
  client->set_keep_alive(true);
  ASSERT_TRUE(client->Get("/"));  // the connection stays open on both ends
  const auto ends = serverEnds(svc.port());
  ASSERT_FALSE(ends.empty());
  const auto inherited = inheritedSockets();
  for (const auto& inode : ends) EXPECT_EQ(inherited.count(inode), 0u) << "connection " << inode;
}

}  // namespace
}  // namespace velmora::localserver
