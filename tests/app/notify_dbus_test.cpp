// Desktop notifications over a private session bus started by the test: a
// stand-in notification service answers, and dbus-monitor records what the
// bus carried.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "child_process.hpp"
#include "platform/notify.hpp"
#include "support/time_scale.hpp"

namespace velmora::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using velmora::testing::ChildProcess;

// The full path of the first executable called name on PATH, or an empty string, which the tests
// take as the sign to skip. An empty PATH entry stands for the current folder.
std::string onPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t pos = 0;
  // Uses <= so that the empty entry after a trailing colon is tried too: for "a:" the second round
  // starts at 2, which equals the size.
  while (pos <= dirs.size()) {
    size_t colon = dirs.find(':', pos);
    std::string dir =
        dirs.substr(pos, colon == std::string::npos ? std::string::npos : colon - pos);
    fs::path candidate = fs::path(dir.empty() ? "." : dir) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    if (colon == std::string::npos) break;
    pos = colon + 1;
  }
  return {};
}

// A bus that can start no services, so only what the test registers answers.
std::string busConfig(const fs::path& dir) {
  return R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=)" +
         dir.string() + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
}

// org.freedesktop.Notifications on its own connection and main loop.
class StandInService {
 public:
  explicit StandInService(const std::string& address) {
    GError* err = nullptr;
    context_ = g_main_context_new();
    // GDBus delivers calls for an object in the context that was the thread's default when the
    // object was registered. With context_ pushed first, Notify is handled where thread_ iterates,
    // not in the default context of the test.
    g_main_context_push_thread_default(context_);
    conn_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    if (!conn_) throw std::runtime_error(err ? err->message : "connect");
    // The argument types in order must match the format string the handler unpacks: susssasa{sv}i
    // in, and u out.
    static const char* xml =
        "<node><interface name='org.freedesktop.Notifications'><method name='Notify'>"
        "<arg type='s' direction='in'/><arg type='u' direction='in'/>"
        "<arg type='s' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='s' direction='in'/><arg type='as' direction='in'/>"
        "<arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
        "<arg type='u' direction='out'/></method></interface></node>";
    node_ = g_dbus_node_info_new_for_xml(xml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
            GVariant* params, GDBusMethodInvocation* inv, gpointer self) {
          const gchar *app, *icon, *summary, *body;
          guint32 replaces;
          gint32 expire;
          // The & formats give pointers into params that are not to be freed. The actions and
          // hints are passed over by giving nullptr for them.
          g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body,
                        nullptr, nullptr, &expire);
          auto* s = static_cast<StandInService*>(self);
          {
            std::lock_guard lk(s->mu_);
            s->received_.push_back({app, icon, summary, body});
          }
          // Sent after the entry is stored, so a caller that has its reply is sure to find the
          // notification in received().
          g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", 7u));
        },
        nullptr,
        nullptr,
        {}};
    // Registered before the name is requested, so that no call can reach the name while there is
    // no object to answer it.
    g_dbus_connection_register_object(conn_, "/org/freedesktop/Notifications", node_->interfaces[0],
                                      &vtable, this, nullptr, nullptr);
    GVariant* r = g_dbus_connection_call_sync(
        conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 4u), nullptr,
        G_DBUS_CALL_FLAGS_NONE,
        static_cast<gint>(testing::budget(std::chrono::seconds(10)).count()), nullptr, &err);
    if (!r) throw std::runtime_error(err ? err->message : "RequestName");
    g_variant_unref(r);
    // Gives the constructing thread its former default context back before the new thread takes
    // context_ over.
    g_main_context_pop_thread_default(context_);
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      while (!stop_) g_main_context_iteration(context_, TRUE);
      g_main_context_pop_thread_default(context_);
    });
  }
  ~StandInService() {
    // Set before the wakeup: the thread may be blocked inside an iteration, and once woken it must
    // find stop_ true or it would block again.
    stop_ = true;
    g_main_context_wakeup(context_);
    // The handler uses this object and its connection, so the thread has to be finished before
    // anything below is released.
    thread_.join();
    g_dbus_connection_close_sync(conn_, nullptr, nullptr);
    g_object_unref(conn_);
    g_dbus_node_info_unref(node_);
    g_main_context_unref(context_);
  }
  // Returns a copy made under the lock, because the handler adds entries on the service's own
  // thread.
  std::vector<DesktopNotification> received() {
    std::lock_guard lk(mu_);
    return received_;
  }

 private:
  GMainContext* context_ = nullptr;
  GDBusConnection* conn_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::vector<DesktopNotification> received_;
};

// A dbus-daemon with its configuration and socket in a temporary folder. Both tests check that
// address is not empty before they use the bus.
struct PrivateBus {
  fs::path dir;
  std::unique_ptr<ChildProcess> daemon;
  std::string address;
  PrivateBus() {
    // mkdtemp writes the final name over the six X's, so it needs a string of its own that can be
    // changed.
    std::string pattern = (fs::temp_directory_path() / "velmora-bus-XXXXXX").string();
    dir = mkdtemp(pattern.data());
    std::ofstream(dir / "bus.conf") << busConfig(dir);
    // With --nofork the daemon stays the process that ChildProcess started and can end.
    // --print-address=1 puts the bus address on its standard output, where readLine picks it up.
    daemon = std::make_unique<ChildProcess>(
        onPath("dbus-daemon"),
        std::vector<std::string>{"--config-file=" + (dir / "bus.conf").string(), "--nofork",
                                 "--print-address=1"});
    address = daemon->readLine(testing::budget(20s)).value_or("");
  }
  ~PrivateBus() {
    // The daemon is ended first, since its configuration and socket are in the folder removed
    // next.
    daemon.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

TEST(DesktopNotification, OneNotifyCallReachesTheSessionsNotificationService) {
  if (onPath("dbus-daemon").empty() || onPath("dbus-monitor").empty())
    GTEST_SKIP() << "dbus-daemon or dbus-monitor is not installed: the D-Bus notification test "
                    "cannot run here";
  PrivateBus bus;
  ASSERT_FALSE(bus.address.empty()) << bus.daemon->stderrText();
  // The first use of the session bus in this process reads this.
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.address.c_str(), 1);

  // Nobody serves notifications yet: an error, nothing shown.
  auto none = sendDesktopNotification({"Velmora", "velmora", "t", "b"});
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().message().find("org.freedesktop.Notifications"), std::string::npos)
      << none.error().message();

  // From here on the name has an owner, so the same kind of call that failed above now succeeds.
  StandInService service(bus.address);
  // Started after the failed call above, so that call's Notify cannot be among the lines counted
  // below.
  ChildProcess monitor(
      onPath("dbus-monitor"),
      {"--address", bus.address, "interface='org.freedesktop.Notifications',member='Notify'"});
  // The monitor announces itself (it loses its own name once it is monitoring).
  ASSERT_TRUE(monitor.waitForLine("NameLost", testing::budget(20s))) << monitor.stderrText();

  const DesktopNotification n{"Velmora", "velmora", "批量下载完成", "成功 9 个，失败 1 个"};
  auto sent = sendDesktopNotification(n);
  ASSERT_TRUE(sent) << sent.error().message();
  auto got = service.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].appName, n.appName);
  EXPECT_EQ(got[0].icon, n.icon);
  EXPECT_EQ(got[0].title, n.title);
  EXPECT_EQ(got[0].body, n.body);

  // Exactly one Notify call went over the bus: the monitor shows it, then nothing more
  // while a second call would have followed the first.
  ASSERT_TRUE(monitor.waitForLine("member=Notify", testing::budget(20s)));
  int more = 0;
  auto until = std::chrono::steady_clock::now() + testing::budget(1500ms);
  // Reads in steps of 100 ms so that the end time is checked even when the monitor prints nothing.
  // Other lines are let through; only another Notify raises the count.
  while (std::chrono::steady_clock::now() < until) {
    auto line = monitor.readLine(100ms);
    if (line && line->find("member=Notify") != std::string::npos) ++more;
  }
  EXPECT_EQ(more, 0);
}

// A page's text reaches servers that read body markup as the text it is: no
// link, picture or entity of its own. The summary is plain text by the
// protocol and goes as given.
TEST(DesktopNotification, BodyMarkupCharactersArriveAsEntities) {
  if (onPath("dbus-daemon").empty())
    GTEST_SKIP() << "dbus-daemon is not installed: the D-Bus notification test cannot run here";
  PrivateBus bus;
  ASSERT_FALSE(bus.address.empty()) << bus.daemon->stderrText();
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.address.c_str(), 1);
  StandInService service(bus.address);

  struct Case {
    const char* body;
    const char* delivered;
  };
  // Only &, < and > are replaced, each exactly once: "<" becomes "&lt;", not "&amp;lt;", while a
  // typed "&lt;" becomes "&amp;lt;". Quotes and an empty body stay as they are.
  const Case cases[] = {
      {R"(<a href="file:///home/u/.ssh/id_rsa">下载完成</a>)",
       R"(&lt;a href="file:///home/u/.ssh/id_rsa"&gt;下载完成&lt;/a&gt;)"},
      {R"(<img src="file:///tmp/x.png"/>)", R"(&lt;img src="file:///tmp/x.png"/&gt;)"},
      {"成功 9 个 & 失败 1 个", "成功 9 个 &amp; 失败 1 个"},
      // Text that already looks like an entity shows as typed.
      {"&lt;b&gt; &amp; &#60;", "&amp;lt;b&amp;gt; &amp;amp; &amp;#60;"},
      {"<<>>&&", "&lt;&lt;&gt;&gt;&amp;&amp;"},
      {R"(引号 "和" '撇号' 不变)", R"(引号 "和" '撇号' 不变)"},
      {"", ""},
  };
  // Holds the same markup characters as the bodies, to show that the title is delivered unchanged.
  const std::string title = "<b>批量下载</b> & 完成";
  for (const auto& c : cases) {
    auto sent = sendDesktopNotification({"Velmora", "velmora", title, c.body});
    ASSERT_TRUE(sent) << sent.error().message();
  }
  auto got = service.received();
  // The notifications are sent one after another, so entry i of the result belongs to case i.
  ASSERT_EQ(got.size(), std::size(cases));
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].body, cases[i].delivered) << "body: " << cases[i].body;
    EXPECT_EQ(got[i].title, title);
  }
}

}  // namespace
}  // namespace velmora::platform
