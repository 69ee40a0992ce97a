// The real desktop host under Xvfb: the window's title, size and icon, the
// web view landing on the local service, the port range, the fatal exit
// before any window, the folder chooser driven from the keyboard, and a
// screenshot kept as an artifact.
#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "child_process.hpp"
#include "log_watch.hpp"
#include "support/fixed_ports.hpp"
#include "support/time_scale.hpp"
#include "x_display.hpp"

namespace velmora::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::budget;
using testing::ChildProcess;
using testing::HeldPort;
using testing::LogWatch;

const std::string kToken(64, 'e');
const std::string kTitle = "Velmora v2.2.5";

// Stands in for the cloud API and records the paths asked for.
class CloudStandIn {
 public:
  CloudStandIn() {
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lk(mu_);
        paths_.push_back(req.path);
      }
      res.set_content(R"({"code":0,"msg":"ok","data":null})", "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    // Bound and listening already: connections wait in the backlog until serving starts.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~CloudStandIn() {
    server_.stop();
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> paths() {
    std::lock_guard lk(mu_);
    return paths_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> paths_;
};

// One run of the desktop host with a fresh home.
class Host {
 public:
  // prepare runs on the fresh home before the host starts.
  explicit Host(const std::string& apiBase, std::vector<std::string> extraEnv = {},
                const std::function<void(const fs::path& home)>& prepare = {}) {
    std::string pattern = (fs::temp_directory_path() / "velmora-host-XXXXXX").string();
    home_ = mkdtemp(pattern.data());
    if (prepare) prepare(home_);
    log = std::make_unique<LogWatch>(home_ / "cache" / "velmora" / "logs" / "client.log");
    fs::create_directories(home_ / "run");
    fs::permissions(home_ / "run", fs::perms::owner_all);
    std::vector<std::string> env{"HOME=" + home_.string(),
                                 "XDG_CACHE_HOME=" + (home_ / "cache").string(),
                                 "XDG_DATA_HOME=" + (home_ / "data").string(),
                                 "XDG_CONFIG_HOME=" + (home_ / "config").string(),
                                 "XDG_RUNTIME_DIR=" + (home_ / "run").string(),
                                 "WEBKIT_DISABLE_DMABUF_RENDERER=1",
                                 "NO_AT_BRIDGE=1",
                                 "VELMORA_API_BASE=" + apiBase,
                                 "VELMORA_LOCAL_TOKEN=" + kToken,
                                 "VELMORA_TMPREG_FILE=" + (home_ / "tmp_registry.txt").string()};
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    proc = std::make_unique<ChildProcess>(VELMORA_HOST_PATH, std::vector<std::string>{}, env);
  }
  ~Host() {
    proc.reset();
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

  // The port of the "service started" line, 0 when it never came.
  int servicePort() {
    auto line = log->waitFor("本地服务启动：地址=http://127.0.0.1:", budget(60s));
    return line ? std::stoi(line->substr(line->rfind(':') + 1)) : 0;
  }

  httplib::Result callLocal(int port, const std::string& method, const std::string& body = "",
                            std::chrono::milliseconds timeout = budget(10s)) {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(timeout);
    return c.Post("/local/" + method, {{"Authorization", "Bearer " + kToken}}, body,
                  "application/json");
  }

  const fs::path& home() const { return home_; }

  std::unique_ptr<LogWatch> log;
  std::unique_ptr<ChildProcess> proc;

 private:
  fs::path home_;
};

// Every case starts with the whole start-up range free, or fails naming who holds it.
class DesktopHost : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string holders = testing::startPortRangeHolders();
    ASSERT_TRUE(holders.empty()) << holders;
  }
};

TEST_F(DesktopHost, WindowOpensOnTheServiceStartPage) {
  CloudStandIn cloud;
  Host host(cloud.base());
  int port = host.servicePort();
  ASSERT_EQ(port, 48923) << host.log->text();

  auto loaded = host.log->waitFor("[window] 页面加载完成：", budget(90s));
  ASSERT_TRUE(loaded) << host.log->text() << host.proc->stderrText();
  // The pages' own router may move on from "/" (to /login) before loading finishes.
  EXPECT_NE(loaded->find("[window] 页面加载完成：http://127.0.0.1:48923/"), std::string::npos)
      << *loaded;

  auto props = testing::windowProperties(kTitle);
  ASSERT_TRUE(props) << testing::windowTree();
  EXPECT_NE(props->find("_NET_WM_NAME(UTF8_STRING) = \"Velmora v2.2.5\""), std::string::npos)
      << *props;
  EXPECT_NE(props->find("WM_CLASS(STRING) = \"velmora\""), std::string::npos) << *props;
  EXPECT_NE(props->find("program specified minimum size: 1300 by 731"), std::string::npos)
      << *props;
  EXPECT_NE(props->find("_NET_WM_ICON(CARDINAL)"), std::string::npos) << "no application icon";
  // 1300 x 731, centred on the 1600 x 900 screen by the page-ready hook.
  auto tree = testing::windowTree();
  EXPECT_NE(tree.find("\"Velmora v2.2.5\": (\"velmora\" \"Velmora\")  1300x731+150+84"),
            std::string::npos)
      << tree;

  // The start page's text shows inside the window.
  std::string shot = std::string(VELMORA_ARTIFACT_DIR) + "/velmora-window.png";
  EXPECT_TRUE(testing::saveScreenshot(shot, testing::Area{150, 84, 1300, 731}))
      << "nothing painted in the window";

  // The cloud proxy of this host goes to the stand-in named by VELMORA_API_BASE.
  httplib::Client c("127.0.0.1", port);
  auto proxied = c.Get("/api/ping");
  ASSERT_TRUE(proxied);
  EXPECT_EQ(proxied->status, 200);
  EXPECT_EQ(cloud.paths(), (std::vector<std::string>{"/api/ping"}));

  // The pages quit without a question; the process ends with status 0.
  (void)host.callLocal(port, "ShellWindowClose");
  EXPECT_EQ(host.proc->wait(budget(60s)), std::optional<int>(0));
}

TEST_F(DesktopHost, WithTheFirstPortTakenTheWindowLandsOnTheNext) {
  HeldPort first(48923);
  ASSERT_TRUE(first.ok());
  Host host("http://127.0.0.1:9");
  EXPECT_EQ(host.servicePort(), 48924) << host.log->text();
  auto loaded = host.log->waitFor("[window] 页面加载完成：", budget(90s));
  ASSERT_TRUE(loaded) << host.log->text();
  EXPECT_NE(loaded->find("[window] 页面加载完成：http://127.0.0.1:48924/"), std::string::npos)
      << *loaded;
  (void)host.callLocal(48924, "ShellWindowClose");
  EXPECT_EQ(host.proc->wait(budget(60s)), std::optional<int>(0));
}

TEST_F(DesktopHost, WithAllTenPortsTakenItExitsWithStatusOneBeforeAnyWindow) {
  std::vector<std::unique_ptr<HeldPort>> taken;
  for (int p = 48923; p < 48933; ++p) {
    taken.push_back(std::make_unique<HeldPort>(p));
    ASSERT_TRUE(taken.back()->ok()) << "port " << p;
  }
  Host host("http://127.0.0.1:9");
  EXPECT_EQ(host.proc->wait(budget(60s)), std::optional<int>(1));
  auto fatal = host.log->waitFor("致命：本地服务端口不可用: ", budget(5s));
  EXPECT_TRUE(fatal) << host.log->text();
  EXPECT_EQ(host.log->text().find("本地服务启动"), std::string::npos);
  EXPECT_EQ(testing::windowTree().find("Velmora"), std::string::npos);
}

TEST_F(DesktopHost, WithoutADisplayItReportsTheErrorAndExitsWithStatusZero) {
  Host host("http://127.0.0.1:9", {"DISPLAY", "WAYLAND_DISPLAY"});
  EXPECT_GT(host.servicePort(), 0);
  EXPECT_EQ(host.proc->wait(budget(60s)), std::optional<int>(0));
  EXPECT_EQ(host.proc->stderrText(), "Error: cannot open display\n");
}

// Keys typed into the window titled title, as a person would type them, once
// it shows: each step is one xdotool command (its "type" reads every later
// word as text). False when the window never showed or xdotool failed.
bool typeInto(const std::string& title, const std::vector<std::vector<std::string>>& steps) {
  for (size_t i = 0; i < steps.size(); ++i) {
    std::vector<std::string> args;
    if (i == 0)
      args = {"search",          "--sync",      "--onlyvisible", "--name",
              "^" + title + "$", "windowfocus", "--sync"};
    args.insert(args.end(), steps[i].begin(), steps[i].end());
    ChildProcess xdotool("xdotool", args);
    if (xdotool.wait(budget(60s)) != std::optional<int>(0)) return false;
  }
  return true;
}

std::string jsonText(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

TEST_F(DesktopHost, FolderChooserOpensInAUsefulFolderAndTakesATypedPathWithEnter) {
  if (system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  // The desktop's download folder, a save folder the page uses, and a folder
  // to type; none of them the process's working folder.
  Host host("http://127.0.0.1:9", {}, [](const fs::path& home) {
    fs::create_directories(home / "config");
    fs::create_directories(home / "Downloads");
    fs::create_directories(home / "saved");
    fs::create_directories(home / "typed" / "target");
    std::ofstream(home / "config" / "user-dirs.dirs")
        << "XDG_DOWNLOAD_DIR=\"" << (home / "Downloads").string() << "\"\n";
  });
  const fs::path home = host.home();
  int port = host.servicePort();
  ASSERT_EQ(port, 48923) << host.log->text();
  // The shell methods need the window, which exists once a page has loaded.
  ASSERT_TRUE(host.log->waitFor("[window] 页面加载完成：", budget(90s))) << host.log->text();

  struct Case {
    std::string name, startDir;
    std::vector<std::vector<std::string>> keys;
    fs::path want;
    std::function<void()> before;
  };
  const std::vector<std::vector<std::string>> enter{{"key", "Return"}};
  const std::vector<std::vector<std::string>> typed{
      {"key", "ctrl+l", "type", "--delay", "20", (home / "typed" / "target").string()},
      {"key", "Return"}};
  const Case cases[] = {
      {"the download folder", "", enter, home / "Downloads", {}},
      {"the save folder", (home / "saved").string(), enter, home / "saved", {}},
      {"a save folder that is gone", (home / "gone").string(), enter, home / "Downloads", {}},
      {"a typed folder", "", typed, home / "typed" / "target", {}},
      {"the home folder without a download folder", "", enter, home,
       [&] { fs::remove(home / "Downloads"); }},
  };
  int n = 0;
  for (const auto& c : cases) {
    if (c.before) c.before();
    const std::string title = "chooser-" + std::to_string(++n);
    std::string body = "{\"title\":" + jsonText(title);
    if (!c.startDir.empty()) body += ",\"startDir\":" + jsonText(c.startDir);
    body += "}";
    auto reply = std::async(std::launch::async, [&host, port, body] {
      return host.callLocal(port, "ShellPickDirectory", body, budget(90s));
    });
    EXPECT_TRUE(typeInto(title, c.keys)) << c.name;
    auto res = reply.get();
    ASSERT_TRUE(res) << c.name << ": no reply";
    EXPECT_EQ(res->body, R"({"ok":true,"data":)" + jsonText(c.want.string()) + "}") << c.name;
  }
  (void)host.callLocal(port, "ShellWindowClose");
  EXPECT_EQ(host.proc->wait(budget(60s)), std::optional<int>(0));
}

// A path as a file manager puts it in a text/uri-list: every byte outside the
// unreserved set and "/" percent-encoded.
std::string fileURI(const fs::path& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : path.string()) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

TEST_F(DesktopHost, FilesAndAFolderDraggedOntoTheWindowReachThePagesAsVideoPaths) {
  if (system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
  Host host("http://127.0.0.1:9", {}, [](const fs::path& home) {
    fs::create_directories(home / "videos" / "folder");
    for (const char* f : {"my clip.mp4", "视频.mov", "folder/c.mkv", "folder/notes.txt"})
      std::ofstream(home / "videos" / f) << "x";
  });
  const fs::path v = host.home() / "videos";
  int port = host.servicePort();
  ASSERT_EQ(port, 48923) << host.log->text();
  ASSERT_TRUE(host.log->waitFor("[window] 页面加载完成：", budget(90s))) << host.log->text();

  // The pages' event stream, read until the drop's event has come in full.
  const std::string kEvent = "event: shell:files-dropped\n";
  auto stream = std::async(std::launch::async, [port, kEvent] {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(budget(90s));
    std::string got;
    c.Get("/local/events", {{"Authorization", "Bearer " + kToken}},
          [&](const char* data, size_t n) {
            got.append(data, n);
            size_t at = got.find(kEvent);
            return at == std::string::npos || got.find("\n\n", at) == std::string::npos;
          });
    return got;
  });

  ChildProcess source(VELMORA_DRAG_SOURCE_PATH,
                      {fileURI(v / "my clip.mp4"), fileURI(v / "folder"), fileURI(v / "视频.mov")});
  // Pressed on the source at the top left, moved in steps (a drag starts after a few pixels, and
  // the window must see motion over it), released over the middle of the window.
  const std::vector<std::vector<std::string>> steps = {
      {"search", "--sync", "--onlyvisible", "--name", "^velmora-drag-source$"},
      {"mousemove", "--sync", "60", "60"},
      {"mousedown", "1"},
      {"mousemove", "--sync", "80", "80"},
      {"mousemove", "--sync", "400", "300"},
      {"sleep", "0.3"},
      {"mousemove", "--sync", "800", "450"},
      {"sleep", "0.5"},
      {"mousemove", "--sync", "810", "460"},
      {"sleep", "0.5"},
      {"mouseup", "1"},
  };
  for (const auto& step : steps) {
    ChildProcess xdotool("xdotool", step);
    ASSERT_EQ(xdotool.wait(budget(60s)), std::optional<int>(0))
        << step[0] << ": " << xdotool.stderrText();
  }

  ASSERT_EQ(stream.wait_for(budget(60s)), std::future_status::ready) << "no drop reached the pages";
  const std::string got = stream.get();
  size_t at = got.find(kEvent);
  ASSERT_NE(at, std::string::npos) << got;
  size_t data = got.find("data: ", at) + 6;
  auto payload = nlohmann::json::parse(got.substr(data, got.find('\n', data) - data));
  // The drop's order, the folder's videos in its place, nothing but videos.
  EXPECT_EQ(payload,
            (nlohmann::json{{"paths",
                             {(v / "my clip.mp4").string(), (v / "folder" / "c.mkv").string(),
                              (v / "视频.mov").string()}}}));

  (void)host.callLocal(port, "ShellWindowClose");
  EXPECT_EQ(host.proc->wait(budget(60s)), std::optional<int>(0));
}

}  // namespace
}  // namespace velmora::app
