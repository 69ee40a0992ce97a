#include "localserver/methods_media.hpp"

namespace velmora::localserver {

void addMediaMethods(MethodTable& table, core::Client& client) {}

}  // namespace velmora::localserver
