// Task control: validation, duplicate identifiers, cancellation at each
// stage, committing later, a full disk, and the local methods.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <future>

#include "core/client.hpp"
#include "core/download/tmp_registry.hpp"
#include "core/util/uuid.hpp"
#include "dl_test_support.hpp"
#include "support/fault_server.hpp"
#include "support/local_service.hpp"
#include "support/nginx_server.hpp"
#include "support/time_scale.hpp"

namespace velmora::core {
namespace {

using namespace std::chrono_literals;
using testing::DownloadTestEnv;
using testing::FaultServer;
using testing::HoldingServer;
using testing::LogLines;
using testing::RecordingPause;
using testing::RecordingSink;
using Names = std::vector<std::string>;

// A cancel ends the download within this, at whatever stage it is.
const auto kTightCancelBound = testing::tightBudget(300ms);

// Each header passed in must bring its own line ending. The last one added here makes the blank
// line that ends the head, so a body can be appended directly.
std::string httpHead(const std::string& statusLine, const std::string& headers) {
  return "HTTP/1.1 " + statusLine + "\r\n" + headers + "\r\n";
}

// Most cancellation tests here follow one path: start runs the blocking Download on another
// thread, the test waits until a known stage is reached, and cancelAndWait cancels and collects
// the result. The folder, the registry and the log are then checked for leftovers.
class TaskControl : public ::testing::Test {
 protected:
  // This runs after the test body, when servers local to that body are already gone. Tests that
  // need the connections closed earlier do it themselves.
  void TearDown() override { dlCloseIdleConnections(); }

  // Runs a download on its own thread.
  std::future<Result<std::string>> start(const std::string& id, const std::string& url,
                                         int64_t chunks = 4) {
    // The arguments are captured by value because the caller's strings may be temporaries that end
    // before the thread reads them. A future from std::async also waits in its destructor, so a
    // test that stops at a failed assertion still waits for its download to end.
    return std::async(std::launch::async, [=, this] {
      return client_.Download({id, url, env_.saveDir.string(), "v.mp4", {}, chunks});
    });
  }

  // Cancels id and returns how long the download took to end after that.
  std::chrono::milliseconds cancelAndWait(const std::string& id,
                                          std::future<Result<std::string>>& f,
                                          Result<std::string>& out) {
    // The clock starts before the cancel call, so time spent inside that call counts towards the
    // bound too.
    auto t0 = std::chrono::steady_clock::now();
    client_.CancelDownloadByID(id);
    out = f.get();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 t0);
  }

  // Members are built in this order and destroyed in reverse. The client therefore goes before the
  // sink it was given and before the folders its downloads write to.
  DownloadTestEnv env_;
  RecordingSink sink_;
  Client client_{sink_};
  LogLines log_;
};

// Arguments the caller got wrong are answered with an error and leave no line in the log, unlike a
// download that fails later on.
TEST_F(TaskControl, ValidationFailuresAreNotLogged) {
  testing::writeFile(env_.saveDir / "afile", "x");
  struct Case {
    std::string id, dir, name, message;
  };
  const std::string dir = env_.saveDir.string();
  const std::string relativeDir = std::filesystem::relative(env_.saveDir).string();
  // The relative path must really lead to the save folder. Otherwise its case below would be
  // refused for being missing and not for being relative.
  ASSERT_TRUE(std::filesystem::is_directory(relativeDir)) << relativeDir;
  const Case cases[] = {
      {"", dir, "v.mp4", "UNKNOWN|缺少 TaskID"},
      {"t", "", "v.mp4", "UNKNOWN|保存路径或文件名为空"},
      {"t", dir, "", "UNKNOWN|保存路径或文件名为空"},
      {"t", dir + "/afile", "v.mp4", "FS|保存路径不存在或不是目录: " + dir + "/afile"},
      {"t", dir + "/missing", "v.mp4", "FS|保存路径不存在或不是目录: " + dir + "/missing"},
      // Folders that exist, but named relative to the working folder.
      {"t", ".", "v.mp4", "FS|保存路径不存在或不是目录: ."},
      {"t", "../../", "v.mp4", "FS|保存路径不存在或不是目录: ../../"},
      {"t", relativeDir, "v.mp4", "FS|保存路径不存在或不是目录: " + relativeDir},
      {"t", dir, "???", "UNKNOWN|文件名清洗后无效: \"???\""},
  };
  for (const auto& c : cases) {
    // Every expected message is about the identifier, the folder or the name, so these checks must
    // give their answer before any trouble with the address can.
    auto r = client_.Download({c.id, "http://127.0.0.1:9/x", c.dir, c.name, {}, 4});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.message);
  }
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(TaskControl, CancelDuringHeadEndsAtOnceWithoutFallback) {
  // An empty reply leaves the HEAD request unanswered, which keeps the download in its first
  // stage.
  HoldingServer silent([](const std::string&) { return std::string(); });
  auto f = start("h", silent.url("/v"));
  // The cancel must meet a request already under way; without this wait it could arrive before the
  // download had even registered its identifier.
  ASSERT_TRUE(silent.waitForRequests(1));
  Result<std::string> r;
  auto took = cancelAndWait("h", f, r);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "CANCELLED|下载已取消");
  EXPECT_LT(took, kTightCancelBound);
  EXPECT_EQ(silent.heads().size(), 1u);  // no fallback request
  EXPECT_TRUE(log_.lines().empty());
  // The identifier has to be released by the time Download returns, or the same task could not be
  // started again.
  EXPECT_FALSE(client_.downloads().isRunning("h"));
}

// This reply has no Accept-Ranges header, and 5000 of the promised 100000 bytes arrive, so the
// copy over one connection stays open until it is cancelled.
TEST_F(TaskControl, CancelDuringSingleCopyRemovesTheTemporaryFile) {
  HoldingServer stalls([](const std::string& head) {
    if (head.rfind("HEAD", 0) == 0) return httpHead("200 OK", "Content-Length: 100000\r\n");
    return httpHead("200 OK", "Content-Length: 100000\r\n") + std::string(5000, 'a');
  });
  auto f = start("c", stalls.url("/v"));
  // Progress shows that the copy has begun. The next two checks then find the file and its
  // registry line in place, so their absence at the end means they were removed.
  ASSERT_TRUE(sink_.waitForProgress("c"));
  EXPECT_EQ(tmpRegReadAll().size(), 1u);
  EXPECT_EQ(testing::namesIn(env_.saveDir).size(), 1u);
  Result<std::string> r;
  auto took = cancelAndWait("c", f, r);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "CANCELLED|下载已取消");
  EXPECT_LT(took, kTightCancelBound);
  EXPECT_EQ(testing::namesIn(env_.saveDir), Names{});
  EXPECT_EQ(env_.registryText(), "");
  EXPECT_TRUE(log_.lines().empty());
}

// Every worker is stuck in a read of its own, so the download can end in time only if the cancel
// reaches all four.
TEST_F(TaskControl, CancelDuringChunkCopyStopsEveryWorker) {
  DlTiming t;
  // The short tick makes the first progress event come soon, although each connection delivers
  // just 3000 bytes and then stalls.
  t.progressTick = 5ms;
  client_.downloads().setTiming(t);
  HoldingServer stalls([](const std::string& head) {
    if (head.rfind("HEAD", 0) == 0)
      return httpHead("200 OK", "Content-Length: 8000000\r\nAccept-Ranges: bytes\r\n");
    return httpHead("206 Partial Content", "Content-Length: 1000000\r\n") + std::string(3000, 'b');
  });
  auto f = start("cc", stalls.url("/v"), 4);
  // One HEAD and four chunk requests make five, so all the workers are connected before the
  // cancel.
  ASSERT_TRUE(stalls.waitForRequests(5));
  ASSERT_TRUE(sink_.waitForProgress("cc"));
  Result<std::string> r;
  auto took = cancelAndWait("cc", f, r);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "CANCELLED|下载已取消");
  EXPECT_LT(took, kTightCancelBound);
  EXPECT_EQ(stalls.heads().size(), 5u);  // HEAD and four chunks, no fallback
  EXPECT_EQ(testing::namesIn(env_.saveDir), Names{});
  EXPECT_EQ(env_.registryText(), "");
}

TEST_F(TaskControl, CancelDuringChunkRetryWaitCutsTheWaitShort) {
  // The pause handed in here takes the place of the wait between attempts and holds the download
  // there, so the cancel hits that wait and not a transfer.
  RecordingPause holding(true);
  DlTiming t;
  t.retryPause = holding.fn();
  client_.downloads().setTiming(t);
  FaultServer server;
  server.serve("/e", testing::patternBytes(6 * 1024 * 1024, 3));
  testing::Fault err;
  err.status = 503;
  // The order matters: the plain entry covers one request and lets the HEAD through, and the 503
  // then meets the chunk requests that follow.
  server.fault("/e", testing::Fault{}, 1);
  server.fault("/e", err);
  auto f = start("w", server.url("/e"), 2);
  // From here on the download is known to be inside the pause, so the measured time is the time
  // needed to leave it.
  ASSERT_TRUE(holding.waitForFirst());
  Result<std::string> r;
  auto took = cancelAndWait("w", f, r);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "CANCELLED|下载已取消");
  EXPECT_LT(took, kTightCancelBound);
  EXPECT_EQ(testing::namesIn(env_.saveDir), Names{});
  EXPECT_EQ(env_.registryText(), "");
  // A cancelled chunk must not be taken for a failed one, which would start the whole file again
  // over a single connection.
  EXPECT_TRUE(log_.containing("回退单连接下载").empty());
  // The server is local to this body and is destroyed before TearDown runs, so connections to it
  // are closed while it still exists.
  dlCloseIdleConnections();
}

// The first download is held at its HEAD request, so the second call with the same identifier
// surely meets a running task.
TEST_F(TaskControl, DuplicateTaskIDIsRefusedWhileRunningAndFreeAfterwards) {
  HoldingServer silent([](const std::string&) { return std::string(); });
  auto f = start("dup", silent.url("/v"));
  ASSERT_TRUE(silent.waitForRequests(1));
  // This call runs on the test's own thread and has to return by itself; if it waited for the
  // first download, the test would hang.
  auto second = client_.Download({"dup", silent.url("/v"), env_.saveDir.string(), "v.mp4", {}, 4});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "UNKNOWN|taskID 重复: dup");
  // The refused call must not release the identifier on its way out, because it belongs to the
  // first download.
  EXPECT_TRUE(client_.downloads().isRunning("dup"));
  client_.CancelDownloadByID("dup");
  // Getting the result also waits for the download to end, so the next check does not race with
  // its clean-up.
  EXPECT_EQ(f.get().error().message(), "CANCELLED|下载已取消");
  EXPECT_FALSE(client_.downloads().isRunning("dup"));

  FaultServer server;
  server.serve("/ok", "fine");
  auto again = client_.Download({"dup", server.url("/ok"), env_.saveDir.string(), "v.mp4", {}, 4});
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(testing::readFile(*again), "fine");
  client_.CancelDownloadByID("not-running");  // ignored
  dlCloseIdleConnections();
}

// When the transfer succeeded and only the rename failed, the data is kept. The error carries the
// temporary path, and the caller can pass that path to CommitDownloadOnly without downloading
// again.
TEST_F(TaskControl, FailedCommitKeepsTheFileForCommitDownloadOnly) {
  FaultServer server;
  server.serve("/c", "payload");
  // This takes n.mp4 and n (1).mp4 up to n (999).mp4, a thousand names in all, so no number within
  // the limit is left.
  for (int i = 0; i <= 999; ++i)
    testing::writeFile(env_.saveDir / (i ? "n (" + std::to_string(i) + ").mp4" : "n.mp4"), "");
  auto r = client_.Download({"k", server.url("/c"), env_.saveDir.string(), "n.mp4", {}, 4});
  ASSERT_FALSE(r);
  auto regs = tmpRegReadAll();
  ASSERT_EQ(regs.size(), 1u);
  // The temporary file is named by its bare identifier, so folder and identifier from the registry
  // line together give its path.
  const std::string tmpPath = (env_.saveDir / regs[0].id).string();
  EXPECT_EQ(regs[0].dir, env_.saveDir.string());
  // The path stands as a field of its own between the kind and the reason, which lets the caller
  // cut it out of the text.
  EXPECT_EQ(r.error().message(), "COMMIT|" + tmpPath + "|重名序号超出上限（999）: n.mp4");
  EXPECT_EQ(testing::readFile(tmpPath), "payload");
  EXPECT_EQ(log_.containing("下载失败 任务=k 错误=COMMIT|" + tmpPath).size(), 1u);

  // One gap in the middle is enough: the names before it are still taken, so the search has to
  // pass 499 and settle on 500.
  std::filesystem::remove(env_.saveDir / "n (500).mp4");
  auto later = client_.CommitDownloadOnly(tmpPath, "n.mp4");
  ASSERT_TRUE(later) << later.error().message();
  EXPECT_EQ(*later, (env_.saveDir / "n (500).mp4").string());
  EXPECT_EQ(testing::readFile(*later), "payload");
  // The registry line goes once the file has its final name; if it stayed, the identifier would
  // still be listed for the next sweep.
  EXPECT_EQ(env_.registryText(), "");
  EXPECT_EQ(log_.containing("[download] 落盘改名重试成功: " + *later).size(), 1u);
  dlCloseIdleConnections();
}

// The path comes from the caller, so a file is renamed only when its name is an identifier and the
// registry knows it. Each case breaks one of the conditions, and the files must be untouched at
// the end.
TEST_F(TaskControl, CommitDownloadOnlyRefusesWhatItMustNotRename) {
  testing::writeFile(env_.saveDir / "photo.jpg", "mine");
  // This name has the right form but was never registered, which shows that the form alone is not
  // enough.
  auto unregistered = *newUUIDv6();
  testing::writeFile(env_.saveDir / unregistered, "not ours");
  auto gone = *newUUIDv6();
  // Here it is the other way round: the identifier is registered, but no file is there.
  tmpRegAdd(gone, env_.saveDir.string());
  struct Case {
    std::string path, name, message;
  };
  const std::string dir = env_.saveDir.string();
  const Case cases[] = {
      {dir + "/photo.jpg", "x.mp4", "UNKNOWN|临时文件路径无效: " + dir + "/photo.jpg"},
      {dir + "/" + unregistered, "x.mp4", "UNKNOWN|临时文件路径无效: " + dir + "/" + unregistered},
      {"", "x.mp4", "UNKNOWN|缺少临时文件路径或文件名"},
      {dir + "/" + gone, "", "UNKNOWN|缺少临时文件路径或文件名"},
      {dir + "/" + gone, "...", "UNKNOWN|文件名清洗后无效: \"...\""},
  };
  for (const auto& c : cases) {
    auto r = client_.CommitDownloadOnly(c.path, c.name);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.message);
  }
  // With a usable name the registered path gets past all the checks above and fails at the missing
  // file, which has a message of its own.
  auto r = client_.CommitDownloadOnly(dir + "/" + gone, "x.mp4");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("IO|临时文件已不存在，请重新下载: ", 0), 0u)
      << r.error().message();
  // The generated name is not known beforehand, so the expected list is sorted and not written in
  // a fixed order.
  Names expected{"photo.jpg", unregistered};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(testing::namesIn(env_.saveDir), expected);
}

TEST_F(TaskControl, FullDiskEndsAsDiskFullAndLeavesNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  if (!testing::nginxAvailable()) GTEST_SKIP() << "nginx is not installed";
  std::filesystem::path small = env_.root.path() / "small";
  std::filesystem::create_directories(small);
  if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here";
  // The destructor unmounts on every way out, a failed assertion included, and before the
  // fixture's folders go. MNT_DETACH lets this work even while something still has a file open
  // there.
  struct Unmount {
    std::filesystem::path p;
    ~Unmount() { umount2(p.c_str(), MNT_DETACH); }
  } unmount{small};
  testing::TempDir root;
  testing::writeFile(root.path() / "big.bin", testing::patternBytes(6 * 1024 * 1024, 5));
  testing::writeFile(root.path() / "mid.bin", testing::patternBytes(3 * 1024 * 1024, 6));
  testing::NginxServer nginx(root.path());
  for (const char* name : {"big.bin", "mid.bin"}) {
    SCOPED_TRACE(name);
    auto r = client_.Download(
        {name, nginx.url(std::string("/") + name), small.string(), "v.mp4", {}, 4});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "DISKFULL|磁盘空间不足");
    // An empty folder also gives the next round the full 1 MiB again, so the second file does not
    // fail because of remains of the first.
    EXPECT_EQ(testing::namesIn(small), Names{});
    EXPECT_EQ(env_.registryText(), "");
  }
}

// An exception from the sink surfaces in the middle of a running download, at whatever point an
// event is sent.
class ThrowingSink : public EventSink {
 public:
  void Emit(std::string_view, const nlohmann::ordered_json&) override {
    throw std::runtime_error("boom");
  }
};

// The exception must not leave Download. It comes back as an ordinary error with its text kept,
// and the file, the registry line and the identifier are released as after any other failure.
TEST(TaskFault, FaultInsideTheTaskIsReportedAndCleanedUp) {
  DownloadTestEnv env;
  ThrowingSink sink;
  Client client(sink);
  FaultServer server;
  server.serve("/x", testing::patternBytes(200'000, 4));
  for (int round = 0; round < 2; ++round) {  // the identifier is free again afterwards
    auto r = client.Download({"f", server.url("/x"), env.saveDir.string(), "v.mp4", {}, 4});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "UNKNOWN|下载异常: boom");
    EXPECT_EQ(testing::namesIn(env.saveDir), Names{});
    EXPECT_EQ(env.registryText(), "");
  }
  dlCloseIdleConnections();
}

// The requests go through the HTTP service, so these checks cover the names and types of the JSON
// fields as well as the methods behind them.
TEST_F(TaskControl, LocalMethodsDecodeTheirBodies) {
  localserver::ServerOptions o;
  o.token = "tok";
  o.dist = testing::samplePages();
  testing::LocalService svc(std::move(o));
  auto call = [&](const std::string& method, const std::string& body) {
    auto res = svc.client()->Post("/local/" + method, {{"Authorization", "Bearer tok"}}, body,
                                  "application/json");
    return res ? res->body : std::string("no reply");
  };
  // An empty body is accepted, and cancelling a task that does not exist succeeds too, so a late
  // cancel is no error for the pages.
  EXPECT_EQ(call("CancelDownloadByID", ""), R"({"ok":true,"data":null})");
  EXPECT_EQ(call("CancelDownloadByID", R"({"task_id":"nobody"})"), R"({"ok":true,"data":null})");
  // The key is written in capitals and the reply still concerns the empty identifier. The
  // missing-identifier check answers ahead of those for the folder and name, which are absent
  // here.
  EXPECT_EQ(call("Download", R"({"TASKID":"","url":"x"})"),
            R"({"ok":false,"error":"UNKNOWN|缺少 TaskID"})");
  EXPECT_EQ(call("CommitDownloadOnly", R"({"tmp_path":"/etc/passwd","filename":"x"})"),
            R"({"ok":false,"error":"UNKNOWN|临时文件路径无效: /etc/passwd"})");
  // The wording for a wrong type is left open; what counts is that the reply keeps the usual error
  // form.
  auto wrongType = call("Download", R"({"TaskID":"a","Chunks":"four"})");
  EXPECT_EQ(wrongType.rfind(R"({"ok":false,"error":")", 0), 0u) << wrongType;
}

}  // namespace
}  // namespace velmora::core
