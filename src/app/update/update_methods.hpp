#pragma once
// The two shell methods of the self-update, bound to the App's updater.
#include "app/app_state.hpp"
#include "localserver/method_table.hpp"

namespace velmora::app::update {

// ShellCheckForUpdate: the release check's data.
localserver::Handler checkForUpdateMethod(App& app);
// ShellDownloadAndUpdate {"url"}: null once the new version serves; this
// process then quits without asking.
localserver::Handler downloadAndUpdateMethod(App& app);

}  // namespace velmora::app::update
