#include "localserver/methods_download.hpp"

namespace velmora::localserver {

void addDownloadMethods(MethodTable& table, core::Client& client) {}

}  // namespace velmora::localserver
