#pragma once
// Starting the replaced executable and waiting for it to report ready; when
// it cannot, the previous build goes back under the name.
#include <chrono>
#include <filesystem>

#include "app/update/replace.hpp"
#include "core/errors/error.hpp"

namespace velmora::app::update {

// exe already holds the new build and ".old" the running one. Success: the
// new build is serving and ".old" is gone. Failure: ".old" is back under
// exe's name (or the message says where it is) and this process keeps going.
core::Status startSuccessor(FileLayer& fs, const std::filesystem::path& exe,
                            std::chrono::milliseconds readyLimit);

}  // namespace velmora::app::update
