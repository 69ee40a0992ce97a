/*
 * Builds the two request handlers that connect the local server to the App's updater. Each
 * captures app by reference and looks the updater up on each call, so app must outlive the
 * handlers.
 */
#include "app/update/update_methods.hpp"

#include <chrono>
#include <thread>

#include "app/close_confirm.hpp"
#include "app/update/updater.hpp"

namespace velmora::app::update {

namespace {

core::Result<Updater*> updaterOf(App& app) {
  // A null updater becomes an error here, which lets the handlers dereference the result once it
  // has been checked.
  if (!app.updater) return core::fail(core::Error::make("自动更新不可用"));
  return app.updater;
}

}  // namespace

localserver::Handler checkForUpdateMethod(App& app) {
  return [&app](const std::string&) -> core::Result<localserver::Payload> {
    auto updater = updaterOf(app);
    if (!updater) return core::fail(updater.error());
    return (*updater)->check();
  };
}

localserver::Handler downloadAndUpdateMethod(App& app) {
  return [&app](const std::string& body) -> core::Result<localserver::Payload> {
    auto fields = core::JsonFields::parse(body);
    if (!fields) return core::fail(fields.error());
    std::string url;
    if (auto st = fields->text("url", url); !st) return core::fail(st.error());
    auto updater = updaterOf(app);
    if (!updater) return core::fail(updater.error());
    // A failure returns before the thread below is started, so this process quits only after a
    // successful update.
    if (auto st = (*updater)->downloadAndUpdate(url); !st) return core::fail(st.error());
    // The quit ends the process at once; give this reply a moment to leave first.
    std::thread([&app] {
      // The wait runs on a detached thread so the handler can return at once; app must still exist
      // when it ends.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      shellWindowClose(app);
    }).detach();
    return localserver::Payload(nullptr);
  };
}

}  // namespace velmora::app::update
