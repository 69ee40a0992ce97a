#pragma once
#include "localserver/method_table.hpp"

namespace velmora::localserver {

void addMediaMethods(MethodTable& table, core::Client& client);

}  // namespace velmora::localserver
