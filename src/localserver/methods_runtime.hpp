#pragma once
#include "localserver/method_table.hpp"

namespace velmora::localserver {

// VideoRuntimeStatus, InstallVideoRuntime, VideoRuntimeUpdateNeeded and
// CancelInstallVideoRuntime. Only the installation can fail once the body
// has decoded.
void addRuntimeMethods(MethodTable& table, core::Client& client);

}  // namespace velmora::localserver
