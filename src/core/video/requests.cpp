/*
 * Tells whether a job must know its source's bit rate, an empty mode counting as follow.
 */
#include "core/video/requests.hpp"

namespace velmora::core {

bool needsSourceBitrate(std::string_view bitrateMode, bool bitrateBoost) {
  if (bitrateMode.empty() || bitrateMode == "follow") return true;
  return bitrateBoost;
}

}  // namespace velmora::core
