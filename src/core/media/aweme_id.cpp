/*
 * Runs two patterns over the text in turn; a video path match returns before modal_id is tried.
 */
#include "core/media/aweme_id.hpp"

#include "core/media/text_patterns.hpp"

namespace velmora::core {

std::string extractAwemeID(std::string_view text) {
  if (auto id = videoPathIDRe.find(text)) return std::string(*id);
  if (auto id = modalIDRe.find(text)) return std::string(*id);
  return {};
}

}  // namespace velmora::core
