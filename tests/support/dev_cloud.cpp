/*
 * Runs a server script as a child process for the lifetime of one object and exchanges JSON with
 * it over loopback HTTP. The constructor spawns the script with its stdout on a pipe, blocks until
 * the listening line arrives there, and takes the base URL and port from that line. Each request
 * method then opens its own client on that port. The destructor ends the child and reaps it.
 */
#include "support/dev_cloud.hpp"

#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>

#include "support/time_scale.hpp"

extern char** environ;

namespace velmora::testing {

namespace {

std::string runScript() {
  return std::string(VELMORA_SOURCE_DIR) + "/tools/devcloud/run";
}

// Reads the child's output until the listening line. A first start on a fresh
// machine also makes the shared cache, beside every other test doing the same.
std::string awaitListening(int fd) {
  const std::string marker = "devcloud listening ";
  std::string seen;
  auto deadline = std::chrono::steady_clock::now() + budget(std::chrono::seconds(90));
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    // End of file means no process holds the write end any more, so a script that exits early
    // fails here at once, with its output in the message, instead of using up the deadline.
    if (n <= 0) break;
    seen.append(buf, static_cast<size_t>(n));
    // One read may stop in the middle of the line, so the search covers everything received so far
    // and also waits for the newline; otherwise a port cut short could be returned.
    size_t at = seen.find(marker);
    if (at == std::string::npos) continue;
    size_t end = seen.find('\n', at);
    if (end == std::string::npos) continue;
    return seen.substr(at + marker.size(), end - at - marker.size());
  }
  throw std::runtime_error("the development cloud did not start: " + seen);
}

httplib::Client clientFor(int port) {
  httplib::Client c("127.0.0.1", port);
  c.set_connection_timeout(budget(std::chrono::seconds(10)));
  c.set_read_timeout(budget(std::chrono::seconds(30)));
  return c;
}

nlohmann::json parsed(const httplib::Result& r, const std::string& what) {
  if (!r) throw std::runtime_error(what + ": no reply");
  if (r->body.empty()) return nullptr;
  return nlohmann::json::parse(r->body);
}

}  // namespace

bool devCloudAvailable() {
  return std::filesystem::exists(runScript()) &&
         (std::filesystem::exists("/usr/bin/node") || std::filesystem::exists("/usr/bin/nodejs") ||
          std::filesystem::exists("/usr/local/bin/node"));
}

DevCloud::DevCloud() {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::string script = runScript();
  // One cache for every test's cloud: the archives and samples are made once.
  std::string cache =
      (std::filesystem::temp_directory_path() / "velmora-test-devcloud-cache").string();
  const char* argv[] = {"/bin/bash",   script.c_str(), "--port", "0",
                        "--cache-dir", cache.c_str(),  nullptr};
  pid_t pid = 0;
  int rc = posix_spawn(&pid, "/bin/bash", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy of the write end has to go, or the pipe would never report end of file when
  // the child dies.
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    throw std::runtime_error("cannot start the development cloud");
  }
  pid_ = pid;
  try {
    base_ = awaitListening(out[0]);
  } catch (...) {
    // A constructor that throws gets no destructor call, so the pipe and the child are released
    // here.
    close(out[0]);
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    throw;
  }
  outFd_ = out[0];  // kept open: a closed pipe would fail the cloud's later writes
  port_ = std::stoi(base_.substr(base_.rfind(':') + 1));
}

DevCloud::~DevCloud() {
  if (outFd_ >= 0) close(outFd_);
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  const auto until = std::chrono::steady_clock::now() + budget(std::chrono::seconds(3));
  while (std::chrono::steady_clock::now() < until) {
    // WNOHANG returns 0 while the child still runs, and its pid once it has been reaped.
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
    usleep(10'000);
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

nlohmann::json DevCloud::get(const std::string& path) const {
  auto c = clientFor(port_);
  return parsed(c.Get(path), "GET " + path);
}

nlohmann::json DevCloud::post(const std::string& path, const nlohmann::json& body) const {
  auto c = clientFor(port_);
  return parsed(c.Post(path, body.dump(), "application/json"), "POST " + path);
}

void DevCloud::del(const std::string& path) const {
  auto c = clientFor(port_);
  c.Delete(path);
}

nlohmann::json DevCloud::runtimeConfig() const {
  return get("/__admin/runtime").at("data").at("current").at("data");
}

nlohmann::json DevCloud::requests(const std::string& pathPrefix) const {
  nlohmann::json reply = get("/__admin/requests?path_prefix=" + pathPrefix);
  // Peels the envelope one level at a time, so {"data":{"requests":[...]}}, {"requests":[...]} and
  // a bare list all give the list.
  if (reply.is_object() && reply.contains("data")) reply = reply["data"];
  if (reply.is_object() && reply.contains("requests")) reply = reply["requests"];
  return reply;
}

}  // namespace velmora::testing
