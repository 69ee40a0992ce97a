// The self-update through the test host, a copy of it in a temporary folder,
// against the development cloud's releases (and the fault server for a reply
// that is not JSON).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "../child_process.hpp"
#include "support/dev_cloud.hpp"
#include "support/fault_server.hpp"
#include "support/time_scale.hpp"
#include "test_signer.hpp"

namespace velmora::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::budget;
using testing::ChildProcess;

// The host receives this through VELMORA_LOCAL_TOKEN, and callLocal and EventLog send it back as
// the bearer token, so both sides have to use this one constant.
const std::string kToken(64, 'u');
constexpr const char* kHostName = "velmora-testhost";

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// mkdtemp overwrites the six X's in place, so the pattern has to be a writable string of its own.
// The returned pointer aims into that string and is copied into the result before the string goes
// away.
std::string makeTempDir(const char* stem) {
  std::string pattern = (fs::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
  return mkdtemp(pattern.data());
}

// Builds a client per call, so one thread can wait on a long update while another calls the same
// port. The method name becomes the last part of the path: GetAppVersion is posted to
// /local/GetAppVersion. A call that got no reply gives a result that tests false, which callers
// check before reading the body.
httplib::Result callLocal(int port, const std::string& method, const std::string& body,
                          std::chrono::seconds limit = 60s) {
  httplib::Client c("127.0.0.1", port);
  c.set_read_timeout(budget(limit));
  return c.Post("/local/" + method, {{"Authorization", "Bearer " + kToken}}, body,
                "application/json");
}

// A bare TCP connect with no HTTP request: true means only that something accepts connections on
// the port. The tests use it to see that a process has let go of its port, which works for a
// successor they hold no process handle for.
bool portAnswers(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

// A copy of the test host alone in a folder (bin/), its home beside it.
struct HostCopy {
  fs::path root, bin, exe;
  // The program's bytes as copied, read before the process starts, so a refused or rolled back
  // update can be compared with them.
  std::string original;
  std::unique_ptr<ChildProcess> proc;
  int port = 0;
  // Successors still to be closed. A test adds the port as soon as it knows it and clears the list
  // after closing the successor itself; if an assertion ends the test in between, the destructor
  // does the closing.
  std::vector<int> successorPorts;

  // Starts the copy and learns its port from the line it prints. If that line does not come in
  // time, port stays 0 instead of an exception being thrown, so each test asserts that port is
  // above 0 before its first call.
  HostCopy(const std::string& releaseBase, std::vector<std::string> env = {}) {
    root = makeTempDir("velmora-update");
    bin = root / "bin";
    fs::create_directories(bin);
    fs::create_directories(root / "home");
    exe = bin / kHostName;
    // The update replaces the running program's file, so the test runs a copy and the built test
    // host stays as it is for the next test.
    fs::copy_file(VELMORA_TESTHOST_PATH, exe);
    fs::permissions(exe, fs::perms(0755));
    original = readAll(exe);
    env.push_back("HOME=" + (root / "home").string());
    env.push_back("XDG_CACHE_HOME=" + (root / "home" / "cache").string());
    env.push_back("VELMORA_TEST_PORT_BASE=0");
    env.push_back("VELMORA_LOCAL_TOKEN=" + kToken);
    env.push_back("VELMORA_TEST_RELEASE_BASE=" + releaseBase);
    env.push_back("VELMORA_UPDATE_READY_FD");
    proc = std::make_unique<ChildProcess>(exe.string(), std::vector<std::string>{}, env);
    auto line = proc->waitForLine("listening http://127.0.0.1:", budget(30s));
    if (line) port = std::stoi(line->substr(line->rfind(':') + 1));
  }
  ~HostCopy() {
    // Successors run from the folder removed below and are not held by proc, so they are asked to
    // close through their own port first. The replies are ignored, as one may already have ended.
    for (int p : successorPorts) (void)callLocal(p, "ShellWindowClose", "", 5s);
    proc.reset();
    // With an error code remove_all reports failure without throwing, which matters in a
    // destructor.
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  httplib::Result call(const std::string& method, const std::string& body) {
    return callLocal(port, method, body);
  }
  // Lists hidden names too, so a leftover such as ".velmora-testhost.new" shows up. The directory
  // iterator promises no order, hence the sort before callers compare the list.
  std::vector<std::string> binNames() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(bin)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
  // The copy is as it was, alone, and the process still answers.
  void expectUntouchedAndServing(const std::string& what) {
    // Digests are compared so that a mismatch prints two short strings and not two whole programs.
    EXPECT_EQ(testing::sha256Hex(readAll(exe)), testing::sha256Hex(original)) << what;
    EXPECT_EQ(binNames(), std::vector<std::string>{kHostName}) << what;
    auto v = call("GetAppVersion", "");
    // An ASSERT in a helper leaves only the helper; the calling test goes on.
    ASSERT_TRUE(v) << what;
    EXPECT_EQ(v->body, R"({"ok":true,"data":"2.2.5"})") << what;
  }
};

// Gives the error text of a failed call. A missing reply, a body that is not JSON and a success
// each give a text in angle brackets, so a comparison with the expected message fails and shows
// what came instead. A reply without "ok" counts as a success.
std::string errorOf(const httplib::Result& r) {
  if (!r) return "<no reply: " + httplib::to_string(r.error()) + ">";
  auto doc = json::parse(r->body, nullptr, false);
  if (doc.is_discarded() || doc.value("ok", true)) return "<not an error: " + r->body + ">";
  return doc.value("error", std::string());
}

// Signs file as version with the build's test key (the release script) and registers it.
json registerRelease(testing::DevCloud& cloud, const fs::path& file, const std::string& version) {
  // The command goes through a shell, so the paths are in single quotes to survive spaces. The
  // signature is then expected beside the build under the same name with .sig added, which is what
  // sig_file below names.
  const std::string cmd = std::string("bash '") + VELMORA_SIGN_RELEASE_SCRIPT + "' '" +
                          file.string() + "' '" + VELMORA_TEST_RELEASE_KEY + "' " + version +
                          " >/dev/null";
  // EXPECT and not ASSERT, because ASSERT can't be used in a function that returns a value. For
  // the same reason the failures below are thrown; GoogleTest reports an exception as a failure of
  // the running test.
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  // The cloud reads, digests and copies the whole build: allow it time on a loaded machine.
  httplib::Client c("127.0.0.1", cloud.port());
  c.set_read_timeout(budget(120s));
  json body = {{"file", file.string()},
               {"key_file", VELMORA_TEST_RELEASE_KEY},
               {"sig_file", file.string() + ".sig"},
               {"version", version}};
  auto r = c.Post("/__admin/release", body.dump(), "application/json");
  if (!r) throw std::runtime_error("POST /__admin/release: " + httplib::to_string(r.error()));
  json reply = json::parse(r->body);
  // A reply without a code reads as 0 and so fails as well.
  if (reply.value("code", 0) != 200) throw std::runtime_error("POST /__admin/release: " + r->body);
  // Callers read "size" and "variants" from this object; the variants map a name such as "good" to
  // the address to download.
  return reply["data"];
}

// The local service's event stream, collected on a thread of its own.
class EventLog {
 public:
  // The thread starts in the constructor's body, when all members it touches are already built. It
  // stays inside one Get for the life of the stream, and the two callbacks hand over what arrives
  // under mu_.
  explicit EventLog(int port) : client_("127.0.0.1", port) {
    client_.set_read_timeout(budget(120s));
    thread_ = std::thread([this] {
      client_.Get(
          "/local/events", {{"Authorization", "Bearer " + kToken}},
          [this](const httplib::Response&) {
            std::lock_guard lk(mu_);
            open_ = true;
            opened_.notify_all();
            return true;
          },
          [this](const char* data, size_t n) {
            // A chunk may end in the middle of an event, so the raw text is only appended here and
            // taken apart in events(). Returning false makes the client give up the request.
            std::lock_guard lk(mu_);
            text_.append(data, n);
            return !stop_.load();
          });
    });
  }
  // The stream's headers arrived: the service subscribes it as it sends them.
  bool waitOpen(std::chrono::milliseconds limit) {
    std::unique_lock lk(mu_);
    // The predicate covers both a stream that opened before this call and a spurious wakeup. False
    // means the limit passed first.
    return opened_.wait_for(lk, limit, [this] { return open_; });
  }
  ~EventLog() {
    // Set before the client is stopped, so a chunk still being delivered also ends the request.
    // The join has to come before the members are destroyed, since the thread uses them until it
    // returns.
    stop_ = true;
    // The stream is quiet now: end its connection rather than wait for the next event.
    client_.stop();
    thread_.join();
  }
  // The data of every event named name so far.
  std::vector<json> events(const std::string& name) {
    // Parses the whole text again on each call, so the result grows from call to call and keeps
    // the order of arrival. The text "event: a", newline, "data: 7", newline gives the value 7 for
    // the name "a".
    std::lock_guard lk(mu_);
    std::vector<json> out;
    const std::string head = "event: " + name + "\ndata: ";
    for (size_t at = text_.find(head); at != std::string::npos; at = text_.find(head, at + 1)) {
      size_t start = at + head.size(), end = text_.find('\n', start);
      // The data line has not fully arrived; it is left for a later call, since parsing half a
      // document would throw.
      if (end == std::string::npos) break;
      out.push_back(json::parse(text_.substr(start, end - start)));
    }
    return out;
  }

 private:
  // Guards open_ and text_, which the stream's thread writes and the test reads. stop_ is atomic
  // because the destructor sets it without the lock.
  std::mutex mu_;
  std::condition_variable opened_;
  bool open_ = false;
  std::string text_;
  std::atomic<bool> stop_{false};
  httplib::Client client_;
  std::thread thread_;
};

class SelfUpdate : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    releases_ = makeTempDir("velmora-releases");
    try {
      // One cloud serves the whole suite, and SetUp resets it before each test. The exception is
      // kept as text so that SetUp can report it for every test.
      cloud_ = new testing::DevCloud();
    } catch (const std::exception& e) {
      setupError_ = e.what();
    }
  }
  static void TearDownTestSuite() {
    delete next_;
    delete cloud_;
    std::error_code ec;
    fs::remove_all(releases_, ec);
  }
  // A cloud that did not start fails every test (never skips them).
  void SetUp() override {
    ASSERT_TRUE(setupError_.empty()) << setupError_;
    // Clears what an earlier test forced or set. The addresses kept by next() are used again after
    // later resets, so the tests rely on a reset leaving registered releases in place.
    cloud_->post("/__admin/reset", json::object());
  }
  // velmora-testhost-next signed as 9.0.0.0, registered once for the tests that need it.
  static const json& next() {
    // Registered on first use, so tests that don't need the release don't wait for its signing. If
    // registering throws, next_ stays null and the next caller tries again, which is why the copy
    // may overwrite an existing file.
    if (!next_) {
      fs::copy_file(VELMORA_TESTHOST_NEXT_PATH, fs::path(releases_) / "velmora-testhost-next",
                    fs::copy_options::overwrite_existing);
      next_ = new json(
          registerRelease(*cloud_, fs::path(releases_) / "velmora-testhost-next", "9.0.0.0"));
    }
    return *next_;
  }
  static std::string variant(const std::string& v) {
    return next()["variants"][v].get<std::string>();
  }
  static fs::path writeScript(const std::string& name, const std::string& text) {
    fs::path p = fs::path(releases_) / name;
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the path is returned for signing.
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }

  static inline testing::DevCloud* cloud_ = nullptr;
  static inline json* next_ = nullptr;
  static inline std::string releases_;
  static inline std::string setupError_;
};

TEST_F(SelfUpdate, CheckReadsTheCloudsVersionReply) {
  HostCopy host(cloud_->base());
  ASSERT_GT(host.port, 0);
  struct Case {
    json version;
    bool hasUpdate;
    const char* latest;
  };
  // The running build is 2.2.5. A later version is an update; the same version with blanks around
  // it is trimmed and is none; an empty version is no update either and not an error.
  const Case cases[] = {{"2.2.6", true, "2.2.6"}, {" 2.2.5 ", false, "2.2.5"}, {"", false, ""}};
  for (const auto& c : cases) {
    cloud_->post("/__admin/version", {{"version", c.version},
                                      {"download_url", "https://dl.example.com/v"},
                                      {"notes", "第一行\n第二行"},
                                      {"force_update", false}});
    auto r = host.call("ShellCheckForUpdate", "");
    ASSERT_TRUE(r);
    json want = {{"ok", true},
                 {"data",
                  {{"current", "2.2.5"},
                   {"download_url", "https://dl.example.com/v"},
                   {"force_update", false},
                   {"has_update", c.hasUpdate},
                   {"latest", c.latest},
                   {"notes", "第一行\n第二行"}}}};
    // Parsed documents are compared, so the order of members does not count here.
    EXPECT_EQ(json::parse(r->body), want) << c.version;
  }
  // The members in their order, byte for byte.
  cloud_->post("/__admin/version", {{"version", "2.2.6"}, {"download_url", ""}, {"notes", "n"}});
  auto r = host.call("ShellCheckForUpdate", "");
  ASSERT_TRUE(r);
  // force_update was not posted this time and still appears as false. Comparing the raw body pins
  // the order of the members and the absence of spaces.
  EXPECT_EQ(r->body,
            R"({"ok":true,"data":{"current":"2.2.5","download_url":"","force_update":false,)"
            R"("has_update":true,"latest":"2.2.6","notes":"n"}})");

  // The cloud refuses with a message of its own, which has to reach the caller unchanged.
  cloud_->post("/__admin/force",
               {{"path", "/api/client/version"}, {"code", 500}, {"msg", "维护中"}});
  EXPECT_EQ(errorOf(host.call("ShellCheckForUpdate", "")), "维护中");
}

TEST_F(SelfUpdate, CheckRefusesAReplyThatIsNotJson) {
  testing::FaultServer server;
  server.serve("/api/client/version", "<html>maintenance</html>");
  HostCopy host(server.url(""));
  ASSERT_GT(host.port, 0);
  EXPECT_EQ(errorOf(host.call("ShellCheckForUpdate", "")), "解析版本信息失败");
}

// Follows one update from start to end: the download is held back to look at the host in the
// middle of it, then released, then the old process has to end and the new one answer in its place
// from the same file.
TEST_F(SelfUpdate, InstallsTheSignedBuildAndHandsOverToIt) {
  HostCopy host(cloud_->base());
  ASSERT_GT(host.port, 0);
  cloud_->post("/__admin/version", {{"version", "9.0.0"}, {"download_url", variant("good")}});
  auto check = host.call("ShellCheckForUpdate", "");
  ASSERT_TRUE(check);
  EXPECT_EQ(json::parse(check->body)["data"]["latest"], "9.0.0");

  const std::string path = "/static/release/good/velmora-testhost-next";
  // The delay keeps the download pending long enough for the checks below to run while the update
  // is under way.
  cloud_->post("/__admin/force",
               {{"path", path}, {"method", "GET"}, {"delay_ms", budget(8s).count()}});
  const std::string url = variant("good");
  // The call returns only when the update is decided, so it runs on its own thread. The lambda
  // refers to host and url; both are declared before the future, whose destructor waits for the
  // call, so they outlive it even if an assertion ends the test early.
  auto update = std::async(std::launch::async, [&] {
    return callLocal(host.port, "ShellDownloadAndUpdate", json{{"url", url}}.dump());
  });
  // Held by the cloud: nothing on disk has changed yet, and a second update is refused at once.
  auto downloadAsked = [&] {
    // Only a GET of exactly this path counts, so a request for the signature, which has .sig
    // added, is not taken for the download.
    for (const auto& e : cloud_->requests(path))
      if (e["path"] == path && e["method"] == "GET") return true;
    return false;
  };
  const auto deadline = std::chrono::steady_clock::now() + budget(20s);
  while (!downloadAsked() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(downloadAsked());
  EXPECT_EQ(readAll(host.exe), host.original);
  EXPECT_EQ(host.binNames(), std::vector<std::string>{kHostName});
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(errorOf(host.call("ShellDownloadAndUpdate", json{{"url", variant("good")}}.dump())),
            "已有更新正在进行");
  // The limit is far below the delay forced on the download, so a second call that queued behind
  // the first would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, testing::tightBudget(2s));

  auto reply = update.get();
  ASSERT_TRUE(reply) << httplib::to_string(reply.error());
  // The caller gets its success reply before the old process goes away; the lines read below show
  // the rest of the hand-over.
  EXPECT_EQ(reply->body, R"({"ok":true,"data":null})");

  // Both processes write to the same output: the successor's listening line and the old
  // one's last words, in either order.
  int newPort = 0;
  bool closed = false;
  const auto until = std::chrono::steady_clock::now() + budget(30s);
  // Both lines are needed and neither order is assumed. A read that gives no line ends the loop
  // early, and the assertions after it tell which of the two was missing.
  while ((!newPort || !closed) && std::chrono::steady_clock::now() < until) {
    auto line = host.proc->readLine(budget(30s));
    if (!line) break;
    if (line->starts_with("listening http://127.0.0.1:"))
      newPort = std::stoi(line->substr(line->rfind(':') + 1));
    if (*line == "window closed") closed = true;
  }
  ASSERT_GT(newPort, 0);
  host.successorPorts.push_back(newPort);
  EXPECT_TRUE(closed);
  EXPECT_EQ(host.proc->wait(budget(20s)), std::optional<int>(0));

  auto v = callLocal(newPort, "GetAppVersion", "");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->body, R"({"ok":true,"data":"9.0.0"})");
  // Compared inside EXPECT_TRUE so that a failure does not print two programs.
  EXPECT_TRUE(readAll(host.exe) == readAll(VELMORA_TESTHOST_NEXT_PATH));
  EXPECT_EQ(host.binNames(), std::vector<std::string>{kHostName});
  // The old process has ended, so its port must no longer accept connections.
  EXPECT_FALSE(portAnswers(host.port));

  (void)callLocal(newPort, "ShellWindowClose", "", 5s);
  // The successor is not proc's process, so there is no exit status to wait for; its end is seen
  // by its port going silent.
  const auto gone = std::chrono::steady_clock::now() + budget(10s);
  while (portAnswers(newPort) && std::chrono::steady_clock::now() < gone)
    std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(portAnswers(newPort));
  host.successorPorts.clear();
}

TEST_F(SelfUpdate, RefusalsLeaveTheRunningBuildAlone) {
  const uint64_t size = next()["size"].get<uint64_t>();
  struct Case {
    std::string name;
    std::string body;
    std::string want;  // exact, or the start when prefix is set
    bool prefix = false;
    json force = nullptr;
  };
  // Each row spoils one thing: the signature, the content, its length, the version, the platform
  // or the address. "short" must report half the registered size as received, so a build of 1000
  // bytes gives 500. "localhost" names the same cloud and port by host name and is still refused.
  const std::vector<Case> cases = {
      {"unsigned", json{{"url", variant("unsigned")}}.dump(), "更新文件缺少签名（源站返回 404）"},
      {"badsig", json{{"url", variant("badsig")}}.dump(), "更新签名无效"},
      {"tampered", json{{"url", variant("tampered")}}.dump(), "更新文件校验失败: SHA-256 不符"},
      {"truncated", json{{"url", variant("truncated")}}.dump(), "读取更新文件失败: ", true},
      {"short", json{{"url", variant("short")}}.dump(),
       "更新文件不完整: 期望 " + std::to_string(size) + " 字节，实收 " + std::to_string(size / 2) +
           " 字节"},
      {"old", json{{"url", variant("old")}}.dump(), "更新版本 1.0.0.0 不高于当前版本 2.2.5.0"},
      {"othertarget", json{{"url", variant("othertarget")}}.dump(),
       "更新文件不适用于本平台: windows-x86_64"},
      {"404", json{{"url", variant("good")}}.dump(), "下载更新失败: 源站返回 404", false,
       json{{"path", "/static/release/good/velmora-testhost-next"}, {"status", 404}}},
      {"ftp", json{{"url", "ftp://127.0.0.1/velmora"}}.dump(), "下载地址必须是 https 地址"},
      {"localhost",
       json{{"url", "http://localhost:" + std::to_string(cloud_->port()) +
                        "/static/release/good/velmora-testhost-next"}}
           .dump(),
       "下载地址必须是 https 地址"},
      {"empty body", "", "下载地址为空"},
      {"url not text", R"({"url":7})", "", true},
  };
  for (const auto& c : cases) {
    if (!c.force.is_null()) cloud_->post("/__admin/force", c.force);
    // A new host for each row, so an update wrongly let through in one row can't change the result
    // of the next.
    HostCopy host(cloud_->base());
    ASSERT_GT(host.port, 0) << c.name;
    const std::string got = errorOf(host.call("ShellDownloadAndUpdate", c.body));
    if (c.prefix) {
      // An empty want is the start of any text, so the second condition does the work there: it
      // rules out errorOf's bracketed texts and leaves only a real error.
      EXPECT_TRUE(got.starts_with(c.want) && !got.starts_with("<")) << c.name << ": " << got;
    } else {
      EXPECT_EQ(got, c.want) << c.name;
    }
    host.expectUntouchedAndServing(c.name);
  }
}

// The host asks for the signature at the given address plus .sig, so /to-cloud is answered by the
// redirect set for /to-cloud.sig. All cases end at the signature, before any build is downloaded.
TEST_F(SelfUpdate, RedirectsAreHeldToTheSameRules) {
  testing::FaultServer server;
  const std::string unsignedSig = variant("unsigned") + ".sig";
  // The target is the cloud's missing signature. The 404 in the expected error shows that this
  // redirect was followed and only its target failed.
  server.redirect("/to-cloud.sig", unsignedSig);
  server.redirect("/to-localhost.sig",
                  "http://localhost:" + std::to_string(cloud_->port()) + "/x.sig");
  server.redirect("/to-file.sig", "file:///etc/passwd");
  // Chains /loop0.sig to /loop11.sig. Ten redirects lead from loop0 to loop10; the answer of
  // loop10 would be the eleventh and is not followed.
  for (int i = 0; i < 11; ++i)
    server.redirect("/loop" + std::to_string(i) + ".sig", "/loop" + std::to_string(i + 1) + ".sig");
  struct Case {
    const char* path;
    const char* want;
  };
  const Case cases[] = {
      {"/to-cloud", "更新文件缺少签名（源站返回 404）"},
      {"/to-localhost", "下载地址必须是 https 地址"},
      {"/to-file", "下载地址必须是 https 地址"},
      {"/loop0", "获取更新签名失败: stopped after 10 redirects"},
  };
  // One host takes all the cases in turn, which also shows that a refusal does not block the next
  // call.
  HostCopy host(cloud_->base());
  ASSERT_GT(host.port, 0);
  for (const auto& c : cases) {
    EXPECT_EQ(
        errorOf(host.call("ShellDownloadAndUpdate", json{{"url", server.url(c.path)}}.dump())),
        c.want)
        << c.path;
  }
  EXPECT_EQ(server.requestsFor("/loop10.sig").size(), 1u);
  EXPECT_TRUE(server.requestsFor("/loop11.sig").empty());
  host.expectUntouchedAndServing("redirects");
}

TEST_F(SelfUpdate, ABuildThatExitsIsRolledBackAfterRealProgress) {
  // Large enough for several progress steps at the slow variant's pace; the shell stops
  // reading at "exit".
  const fs::path script =
      writeScript("exits-3", "#!/bin/sh\nexit 3\n#" + std::string(2 << 20, 'x') + "\n");
  // The script is 18 bytes, then 2 << 20 = 2097152 bytes of x and a newline: 2097171 in all, the
  // total the last progress event has to carry.
  json release = registerRelease(*cloud_, script, "9.0.0.0");
  HostCopy host(cloud_->base());
  ASSERT_GT(host.port, 0);
  // Declared after host and so destroyed before it: the stream is ended while the host still runs.
  EventLog events(host.port);
  // Open before the download starts; its progress takes seconds at the slow pace.
  ASSERT_TRUE(events.waitOpen(budget(20s)));
  auto r = host.call("ShellDownloadAndUpdate",
                     json{{"url", release["variants"]["slow"].get<std::string>()}}.dump());
  EXPECT_EQ(errorOf(r), "新版本启动失败（退出状态 3），已恢复原版本");
  host.expectUntouchedAndServing("exit 3");

  std::vector<json> progress;
  const auto deadline = std::chrono::steady_clock::now() + budget(20s);
  // Events arrive on the log's own thread and may trail the reply to the call, so the test polls
  // until the last one says 100.
  while (std::chrono::steady_clock::now() < deadline) {
    progress = events.events("app:update:progress");
    if (!progress.empty() && progress.back()["percent"] == 100) break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_GE(progress.size(), 3u);
  const uint64_t total = std::filesystem::file_size(script);
  for (size_t i = 1; i < progress.size(); ++i) {
    // The percentage must rise with each event, so no value is reported twice, while the byte
    // count may only not fall.
    EXPECT_GT(progress[i]["percent"].get<int>(), progress[i - 1]["percent"].get<int>());
    EXPECT_GE(progress[i]["received"].get<uint64_t>(), progress[i - 1]["received"].get<uint64_t>());
  }
  EXPECT_EQ(progress.back(), (json{{"percent", 100}, {"received", total}, {"total", total}}));
}

TEST_F(SelfUpdate, ABuildThatNeverGetsReadyIsKilledAndRolledBack) {
  // exec replaces the shell with sleep, so killing the started process ends the sleep itself and
  // leaves no child behind.
  const fs::path script = writeScript("sleeps", "#!/bin/sh\nexec sleep 60\n");
  json release = registerRelease(*cloud_, script, "9.0.0.0");
  // 1500 ms is the "1.5s" in the expected message, and far shorter than the script's 60 seconds.
  HostCopy host(cloud_->base(), {"VELMORA_TEST_UPDATE_READY_MS=1500"});
  ASSERT_GT(host.port, 0);
  auto r = host.call("ShellDownloadAndUpdate",
                     json{{"url", release["variants"]["good"].get<std::string>()}}.dump());
  EXPECT_EQ(errorOf(r), "新版本 1.5s 内未就绪，已恢复原版本");
  host.expectUntouchedAndServing("never ready");
}

// After a successful update: the successor's port once the old process has said its
// last words and ended, or 0.
int awaitHandOver(HostCopy& host) {
  int newPort = 0;
  bool closed = false;
  const auto until = std::chrono::steady_clock::now() + budget(30s);
  while ((!newPort || !closed) && std::chrono::steady_clock::now() < until) {
    // Passes the time left and not a fresh limit, so the reads together keep to the one deadline.
    auto line = host.proc->readLine(std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now()));
    if (!line) break;
    if (line->starts_with("listening http://127.0.0.1:"))
      newPort = std::stoi(line->substr(line->rfind(':') + 1));
    if (*line == "window closed") closed = true;
  }
  // A port alone is not enough: without the closing line and exit status 0 of the old process the
  // result is 0, which callers treat as failure.
  if (!closed || host.proc->wait(budget(10s)) != std::optional<int>(0)) return 0;
  return newPort;
}

// Someone who may write the program's folder places a link under the update's
// file name while the program runs, to a file or a folder elsewhere.
TEST_F(SelfUpdate, ALinkPlantedUnderTheNewFilesNameIsRemovedAndTheReleaseInstalled) {
  // A link to a file would show writing through it, a link to a folder would show files being
  // created inside it.
  for (const std::string target : {"file", "folder"}) {
    HostCopy host(cloud_->base());
    ASSERT_GT(host.port, 0) << target;
    // Inside root, so it is removed with the host, but outside bin, so binNames does not list it.
    const fs::path outside = host.root / "outside";
    fs::create_directories(outside / "folder");
    std::ofstream(outside / "victim") << "keep";
    // Set explicitly so the later comparison does not depend on the umask. Making the new program
    // executable through the link would turn this into 0755.
    fs::permissions(outside / "victim", fs::perms(0644));
    fs::create_symlink(target == "file" ? outside / "victim" : outside / "folder",
                       host.bin / ("." + std::string(kHostName) + ".new"));

    auto reply = host.call("ShellDownloadAndUpdate", json{{"url", variant("good")}}.dump());
    ASSERT_TRUE(reply) << target << ": " << httplib::to_string(reply.error());
    EXPECT_EQ(reply->body, R"({"ok":true,"data":null})") << target;
    const int newPort = awaitHandOver(host);
    ASSERT_GT(newPort, 0) << target;
    host.successorPorts.push_back(newPort);

    // Compared whole, never printed: written through, it holds the build.
    EXPECT_TRUE(readAll(outside / "victim") == "keep") << target;
    EXPECT_EQ(fs::status(outside / "victim").permissions(), fs::perms(0644)) << target;
    EXPECT_TRUE(fs::is_empty(outside / "folder")) << target;
    // symlink_status looks at the entry itself; status would follow a link and report its target
    // as a regular file.
    EXPECT_EQ(fs::symlink_status(host.exe).type(), fs::file_type::regular) << target;
    EXPECT_EQ(fs::status(host.exe).permissions(), fs::perms(0755)) << target;
    EXPECT_TRUE(readAll(host.exe) == readAll(VELMORA_TESTHOST_NEXT_PATH)) << target;
    EXPECT_EQ(host.binNames(), std::vector<std::string>{kHostName}) << target;
    const std::string log =
        readAll(host.root / "home" / "cache" / "velmora" / "logs" / "client.log");
    // The log names the resolved path, and the temporary folder may itself be reached through a
    // link, hence canonical.
    EXPECT_NE(log.find("自更新完成：新版本已启动（" + fs::canonical(host.exe).string() +
                       "），当前进程退出"),
              std::string::npos)
        << target;

    auto v = callLocal(newPort, "GetAppVersion", "");
    ASSERT_TRUE(v) << target;
    EXPECT_EQ(v->body, R"({"ok":true,"data":"9.0.0"})") << target;
    (void)callLocal(newPort, "ShellWindowClose", "", 5s);
    const auto gone = std::chrono::steady_clock::now() + budget(10s);
    while (portAnswers(newPort) && std::chrono::steady_clock::now() < gone)
      std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(portAnswers(newPort)) << target;
    host.successorPorts.clear();
  }
}

}  // namespace
}  // namespace velmora::app
