#pragma once
// The host's extra local methods: dialogs, clipboard, browser, closing the
// window and the remembered password, all bound to the one App.
#include <string>

#include "app/app_state.hpp"
#include "core/util/json_fields.hpp"
#include "localserver/method_table.hpp"

namespace velmora::app {

inline constexpr const char* kPickDirectoryTitle = "选择保存目录";
inline constexpr const char* kPickVideoFilesTitle = "选择视频文件";
inline constexpr const char* kPickVideoFolderTitle = "选择视频文件夹";
inline constexpr const char* kSaveTextFileTitle = "保存文件";

// Reads a shell method's body like every local method: blank leaves every
// field empty, anything else must be a JSON object.
core::Result<core::JsonFields> decodeShellBody(const std::string& body);

// True when url starts with exactly "http://" or "https://".
bool isBrowserURL(std::string_view url);

// The filter of the video file picker.
FileFilter videoFileFilter();

// Writes text to path through a temporary file beside it, renamed over the
// path once complete: a failed write leaves any earlier file whole.
core::Status writeTextFileReplacing(const std::string& path, const std::string& text);

localserver::MethodTable shellRoutes(App& app);

}  // namespace velmora::app
