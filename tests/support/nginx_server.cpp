/*
 * Starts a real nginx as a child process with a configuration written into a fresh folder under
 * /tmp, and reads back what it logged. The constructor picks a port, writes the configuration,
 * spawns nginx and returns only once a connection succeeds, trying again with another port if that
 * fails. The log format in the configuration and the parsing in accessLog() must agree field by
 * field. The destructor ends the process first and then removes the folder.
 */
#include "support/nginx_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/time_scale.hpp"

extern char** environ;

namespace velmora::testing {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNginx = "/usr/sbin/nginx";

// Binding with port 0 makes the kernel choose a free port, which getsockname() reads back. The
// socket is closed again so that nginx can bind it; another program may take the port in between,
// which is why the constructor makes several attempts.
int freePort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  close(s);
  return ntohs(addr.sin_port);
}

bool accepts(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(s);
  return ok;
}

}  // namespace

bool nginxAvailable() {
  return access(kNginx, X_OK) == 0;
}

NginxServer::NginxServer(fs::path root, NginxExtra extra) {
  // An array, because mkdtemp writes the final name over the Xs.
  char tmpl[] = "/tmp/velmora-nginx-XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
  fs::create_directories(dir_ / "tmp");
  for (int attempt = 0; attempt < 5; ++attempt) {
    port_ = freePort();
    std::ofstream conf(dir_ / "nginx.conf");
    // With no daemon and no master process, the spawned child is itself the process that serves,
    // so pid_ is the right one to wait for and to signal. Opening the file again on a later
    // attempt replaces the earlier text. The temporary paths all point into dir_, so nginx does
    // not need its built-in folders, which an ordinary user often cannot write.
    conf << "master_process off;\n"
         << "daemon off;\n"
         << "pid " << (dir_ / "nginx.pid").string() << ";\n"
         << "error_log " << (dir_ / "error.log").string() << " warn;\n"
         << "events { worker_connections 512; }\n"
         << "http {\n"
         << "  log_format probe '$request_method\\t$uri\\t$http_range\\t$status\\t$bytes_sent';\n"
         << "  access_log " << (dir_ / "access.log").string() << " probe;\n"
         << "  client_body_temp_path " << (dir_ / "tmp").string() << ";\n"
         << "  proxy_temp_path " << (dir_ / "tmp").string() << ";\n"
         << "  fastcgi_temp_path " << (dir_ / "tmp").string() << ";\n"
         << "  uwsgi_temp_path " << (dir_ / "tmp").string() << ";\n"
         << "  scgi_temp_path " << (dir_ / "tmp").string() << ";\n"
         << "  types { video/mp4 mp4; text/html html; }\n"
         << "  default_type application/octet-stream;\n"
         << "  keepalive_requests 10000;\n"
         << extra.http << "\n"
         << "  server {\n"
         << "    listen 127.0.0.1:" << port_ << ";\n"
         << "    root " << fs::absolute(root).string() << ";\n"
         << "    location / { " << extra.location << " }\n"
         << "  }\n"
         << "}\n";
    // Flushes the text to the file before nginx reads it.
    conf.close();
    std::string prefix = dir_.string() + "/";
    std::string confPath = (dir_ / "nginx.conf").string();
    std::string errPath = (dir_ / "error.log").string();
    // -e names the error log before the configuration is read, so early messages land in the
    // test's folder too.
    const char* argv[] = {kNginx,           "-p", prefix.c_str(),  "-c",
                          confPath.c_str(), "-e", errPath.c_str(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, kNginx, nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
      throw std::runtime_error("cannot start nginx");
    pid_ = pid;
    // Wait until it accepts connections, or gives up (port taken meanwhile).
    const auto until = std::chrono::steady_clock::now() + budget(std::chrono::seconds(20));
    while (std::chrono::steady_clock::now() < until) {
      if (accepts(port_)) return;
      int status = 0;
      // nginx has exited and is now reaped. pid_ is cleared so that no later kill() can hit an
      // unrelated process given the same number.
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Still running but not accepting when the time ran out: it is killed and reaped before the
    // next attempt overwrites pid_.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  // The destructor does not run for a constructor that throws, so the folder and the log named
  // here remain for reading.
  throw std::runtime_error("nginx did not start; see " + (dir_ / "error.log").string());
}

NginxServer::~NginxServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    // Waiting first keeps nginx from writing into the folder while it is being removed.
    waitpid(pid_, nullptr, 0);
  }
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

std::string NginxServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

// Reads the log from its start on each call; a file that does not exist yet gives an empty list. A
// line with the tab-separated fields GET, /a.mp4, bytes=0-99, 206 and 350 gives status 206 and
// bytesSent 350, which counts the response headers as well as the 100 body bytes.
std::vector<NginxAccess> NginxServer::accessLog() const {
  std::vector<NginxAccess> out;
  std::ifstream in(dir_ / "access.log");
  std::string line;
  while (std::getline(in, line)) {
    std::stringstream ss(line);
    NginxAccess a;
    std::string status, bytes;
    std::getline(ss, a.method, '\t');
    std::getline(ss, a.uri, '\t');
    std::getline(ss, a.range, '\t');
    std::getline(ss, status, '\t');
    std::getline(ss, bytes, '\t');
    a.status = std::atoi(status.c_str());
    a.bytesSent = std::atoll(bytes.c_str());
    out.push_back(a);
  }
  return out;
}

std::vector<NginxAccess> NginxServer::accessLogAtLeast(size_t n) const {
  auto deadline = std::chrono::steady_clock::now() + budget(std::chrono::seconds(10));
  for (;;) {
    auto log = accessLog();
    // At the deadline the shorter log is returned without an error, so callers must check its
    // size.
    if (log.size() >= n || std::chrono::steady_clock::now() > deadline) return log;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace velmora::testing
