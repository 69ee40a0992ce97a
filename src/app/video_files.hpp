#pragma once
// Finding the video files of a folder tree.
#include <string>
#include <string_view>
#include <vector>

namespace velmora::app {

// True for the video file kinds: ".mp4", ".mov", ".mkv" in any letter case.
// name is an entry's own name; its extension runs from the last ".".
bool isVideoFileName(std::string_view name);

// Every video file under folder, depth first with each folder's entries in
// ascending byte order of their names. Symbolic links are never followed;
// entries that cannot be read are skipped and the walk goes on.
std::vector<std::string> collectVideoFiles(const std::string& folder);

}  // namespace velmora::app
