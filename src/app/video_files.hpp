#pragma once
// Finding the video files of a folder tree, or of what was dropped on the window.
#include <optional>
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

// The local path a "file://" URI names, percent-decoded; "file://localhost/"
// is the same as "file:///". Nothing for another scheme or host, a relative
// path, a malformed escape or an escaped NUL.
std::optional<std::string> fileURIToPath(std::string_view uri);

// The video files a drop of uris (the entries of a text/uri-list) adds: files
// of a video kind, and the videos of folders through collectVideoFiles, in
// the order dropped, each path once. Anything else is left out.
std::vector<std::string> droppedVideoPaths(const std::vector<std::string>& uris);

}  // namespace velmora::app
