// The remembered password in the desktop session's secret service: a real
// GNOME Keyring on a private bus, a bus without any secret service, a service
// that never answers, and no bus at all. with_secret_service.sh sets the scene.
#include "platform/secret_store.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>

#include "../support/time_scale.hpp"

namespace velmora::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Without VELMORA_SECRET_SCENE in the environment no scene matches, so a plain run of the binary
// skips the tests here instead of failing them.
bool inScene(std::string_view scene) {
  const char* got = std::getenv("VELMORA_SECRET_SCENE");
  // The null check has to come first, because comparing a string_view with a null char pointer is
  // undefined.
  return got && scene == got;
}

// GTEST_SKIP returns from the function it stands in, so this belongs directly in a test body. In a
// helper it would leave only the helper and the test would run on in the wrong session.
#define REQUIRE_SCENE(scene) \
  if (!inScene(scene)) GTEST_SKIP() << "runs in the \"" << (scene) << "\" session only"

TEST(SecretStoreKeyring, KeepsReplacesAndForgetsEachAccountsPassword) {
  REQUIRE_SCENE("keyring");
  auto store = systemSecretStore(testing::budget(10s));
  // An account without a password is a successful load of an empty text, so the error case stays
  // free for a service that cannot be used.
  auto empty = store->load("alice@example.com");
  ASSERT_TRUE(empty) << empty.error().message();
  EXPECT_EQ(*empty, "");

  ASSERT_TRUE(store->store("alice@example.com", "p@ss 密码 ✓"));
  ASSERT_TRUE(store->store("bob", "other"));
  // The "?" stands in for a failed load, so an error can't pass for an empty or an expected
  // password.
  EXPECT_EQ(store->load("alice@example.com").value_or("?"), "p@ss 密码 ✓");
  ASSERT_TRUE(store->store("alice@example.com", "new"));
  EXPECT_EQ(store->load("alice@example.com").value_or("?"), "new");

  // Removal must touch this one account only: alice reads as empty again while bob keeps his
  // entry. Removing an account that was never stored counts as success too.
  ASSERT_TRUE(store->remove("alice@example.com"));
  EXPECT_EQ(store->load("alice@example.com").value_or("?"), "");
  EXPECT_EQ(store->load("bob").value_or("?"), "other");
  EXPECT_TRUE(store->remove("nobody"));
}

TEST(SecretStoreKeyring, AnotherStoreInstanceSeesTheSamePassword) {
  REQUIRE_SCENE("keyring");
  // Each line asks for a store of its own, so the password has to travel through the service and
  // not through a variable held by the test.
  ASSERT_TRUE(systemSecretStore(testing::budget(10s))->store("carol", "kept"));
  EXPECT_EQ(systemSecretStore(testing::budget(10s))->load("carol").value_or("?"), "kept");
}

// Every call fails at once, well inside its time limit, and says so as an error.
void expectPromptFailures(SecretStore& store) {
  // One clock covers all three calls. The callers give the store a nominal 20 s, so finishing all
  // of them within the nominal 5 s shows that none waited for its limit.
  auto start = Clock::now();
  auto stored = store.store("alice", "pw");
  ASSERT_FALSE(stored);
  // A Timeout here would mean the store waited for an answer, which is the other failure, tested
  // with the silent service below.
  EXPECT_FALSE(stored.error().has(core::ErrorCode::Timeout)) << stored.error().message();
  auto loaded = store.load("alice");
  ASSERT_FALSE(loaded);
  EXPECT_FALSE(store.remove("alice"));
  EXPECT_LT(Clock::now() - start, testing::tightBudget(5s));
}

TEST(SecretStoreWithoutService, FailsAtOnceOnABusWithoutASecretService) {
  REQUIRE_SCENE("no-service");
  auto store = systemSecretStore(testing::budget(20s));
  expectPromptFailures(*store);
}

TEST(SecretStoreWithoutService, GivesUpOnAServiceThatNeverAnswers) {
  REQUIRE_SCENE("no-service");
  // Take the secret service's name on a connection of our own and drop every
  // call that arrives, so no reply ever comes.
  GError* error = nullptr;
  // A connection of its own, not the shared one that g_bus_get_sync hands out, keeps the dropping
  // filter away from other users of the session bus in this process.
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  ASSERT_TRUE(address) << (error ? error->message : "");
  // MESSAGE_BUS_CONNECTION makes GDBus say Hello to the bus, without which the connection gets no
  // unique name and can't request another one.
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  ASSERT_TRUE(bus) << (error ? error->message : "");
  // Atomic because GDBus runs filters on its worker thread while the test reads the count. Static
  // because the filter is passed as a plain C function pointer, so its lambda can't capture a
  // local.
  static std::atomic<int> dropped{0};
  g_dbus_connection_add_filter(
      bus,
      [](GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) -> GDBusMessage* {
        // Only incoming method calls are dropped. Replies must pass, or the RequestName call below
        // would never see its own answer.
        if (incoming &&
            g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
          dropped++;
          // The filter owns the message it is given: returning null drops it, so the reference
          // must be released here, while returning the message hands it on.
          g_object_unref(message);
          return nullptr;
        }
        return message;
      },
      nullptr, nullptr);
  // The name is requested only after the filter is in place, so no call addressed to it can slip
  // through and be answered.
  GVariant* owned = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "org.freedesktop.secrets", 4u /* do not queue */),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
      static_cast<gint>(testing::budget(10s).count()), nullptr, &error);
  ASSERT_TRUE(owned) << (error ? error->message : "");
  guint32 result = 0;
  g_variant_get(owned, "(u)", &result);
  g_variant_unref(owned);
  // The bus answers 1 for the primary owner. With any other result the calls would go elsewhere
  // and the timeouts below would prove nothing.
  ASSERT_EQ(result, 1u) << "did not become the primary owner";

  // This limit is not scaled by budget(), because the test also checks that the call waited at
  // least these same 300 ms.
  auto store = systemSecretStore(300ms);
  auto start = Clock::now();
  auto stored = store->store("alice", "pw");
  auto took = Clock::now() - start;
  ASSERT_FALSE(stored);
  EXPECT_TRUE(stored.error().has(core::ErrorCode::Timeout)) << stored.error().message();
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, testing::tightBudget(5s));
  auto loaded = store->load("alice");
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error().has(core::ErrorCode::Timeout)) << loaded.error().message();

  // A timeout alone could also come from a store that got stuck earlier. The count shows that at
  // least one call arrived at the silent name.
  EXPECT_GT(dropped.load(), 0) << "the store never reached the silent service";
  g_object_unref(bus);
}

TEST(SecretStoreWithoutBus, FailsAtOnceWithoutASessionBus) {
  REQUIRE_SCENE("no-bus");
  auto store = systemSecretStore(testing::budget(20s));
  // The same expectations as on a bus without the service: a missing bus is an ordinary error and
  // is not waited for.
  expectPromptFailures(*store);
}

}  // namespace
}  // namespace velmora::platform
