/*
 * Keeps passwords in the desktop's secret service through libsecret's blocking calls. Each
 * operation first makes a CallDeadline, whose watchdog thread cancels the call when the time is
 * up, then passes its cancellable to libsecret and turns a failure into an error through errorOf.
 * Leaving the operation stops and joins the watchdog.
 */
#include <libsecret/secret.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/secret_store.hpp"

namespace velmora::platform {

namespace {

// Stored entries are found by schema name and account, so changing either name makes passwords
// kept earlier unreachable. The null entry ends the attribute list.
const SecretSchema* passwordSchema() {
  static const SecretSchema schema = {
      "cn.velmora.Password",
      SECRET_SCHEMA_NONE,
      {{"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &schema;
}

// Cancels a call that has not come back within its time: a desktop without
// a secret service, or one waiting on a prompt nobody answers, must not hold
// the page's request.
class CallDeadline {
 public:
  CallDeadline(std::chrono::milliseconds limit) : cancellable_(g_cancellable_new()) {
    watchdog_ = std::thread([this, limit] {
      std::unique_lock lk(mu_);
      // The predicate covers a call that finishes before this wait begins, as well as spurious
      // wake-ups. Only a real timeout cancels.
      if (!cv_.wait_for(lk, limit, [this] { return finished_; }))
        g_cancellable_cancel(cancellable_);
    });
  }
  ~CallDeadline() {
    {
      std::lock_guard lk(mu_);
      finished_ = true;
    }
    cv_.notify_one();
    // The watchdog may still be using the cancellable, so it is joined before the reference is
    // dropped.
    watchdog_.join();
    g_object_unref(cancellable_);
  }
  GCancellable* cancellable() const { return cancellable_; }

  // Takes over error and frees it after copying its text. The cancelled state decides between
  // Timeout and Generic, whatever the library reported.
  core::Error errorOf(GError* error, std::string_view doing) const {
    bool timedOut = g_cancellable_is_cancelled(cancellable_);
    std::string message =
        std::string(doing) + ": " + (timedOut ? "密钥服务无响应" : (error ? error->message : "?"));
    if (error) g_error_free(error);
    return core::Error::make(std::move(message),
                             timedOut ? core::ErrorCode::Timeout : core::ErrorCode::Generic);
  }

 private:
  GCancellable* cancellable_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool finished_ = false;
  std::thread watchdog_;
};

class SystemSecretStore : public SecretStore {
 public:
  explicit SystemSecretStore(std::chrono::milliseconds timeout) : timeout_(timeout) {}

  core::Status store(std::string_view account, std::string_view password) override {
    CallDeadline deadline(timeout_);
    // The library needs null-terminated text, which a string_view does not promise.
    std::string acc(account), pw(password), label = "Velmora 登录密码 (" + acc + ")";
    GError* error = nullptr;
    if (!secret_password_store_sync(passwordSchema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                    pw.c_str(), deadline.cancellable(), &error, "account",
                                    acc.c_str(), nullptr))
      return core::fail(deadline.errorOf(error, "保存密码"));
    return {};
  }

  core::Result<std::string> load(std::string_view account) override {
    CallDeadline deadline(timeout_);
    std::string acc(account);
    GError* error = nullptr;
    gchar* pw = secret_password_lookup_sync(passwordSchema(), deadline.cancellable(), &error,
                                            "account", acc.c_str(), nullptr);
    // A null result without an error means nothing is kept, and gives an empty string.
    if (error) return core::fail(deadline.errorOf(error, "读取密码"));
    std::string out = pw ? pw : "";
    // The library's own release function must be used here, as it also wipes the memory.
    if (pw) secret_password_free(pw);
    return out;
  }

  core::Status remove(std::string_view account) override {
    CallDeadline deadline(timeout_);
    std::string acc(account);
    GError* error = nullptr;
    // False without an error only means nothing was kept.
    secret_password_clear_sync(passwordSchema(), deadline.cancellable(), &error, "account",
                               acc.c_str(), nullptr);
    if (error) return core::fail(deadline.errorOf(error, "删除密码"));
    return {};
  }

 private:
  const std::chrono::milliseconds timeout_;
};

}  // namespace

std::unique_ptr<SecretStore> systemSecretStore(std::chrono::milliseconds timeout) {
  return std::make_unique<SystemSecretStore>(timeout);
}

}  // namespace velmora::platform
