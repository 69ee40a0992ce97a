#include "core/client.hpp"

namespace velmora::core {

void Client::startBackgroundWork() {}

}  // namespace velmora::core
