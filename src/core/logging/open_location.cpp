#include "core/logging/open_location.hpp"

#include <filesystem>
#include <system_error>

#include "core/logging/app_dirs.hpp"
#include "platform/desktop.hpp"
#include "platform/folders.hpp"

namespace velmora::core {

Status OpenFileLocation(const std::string& path) {
  if (path.empty()) return fail(Error::make("文件路径为空"));
  // A relative path would be looked up from the process's working folder, and "." would have
  // the file manager started on an empty folder name.
  if (!std::filesystem::path(path).is_absolute())
    return fail(errorf("文件路径不是绝对路径: {}", path));
  std::error_code ec;
  const std::filesystem::file_status found = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(found)) {
    Error cause = Error::fromErrno(ec.value(), "stat " + path + ": " + ec.message());
    return fail(wrapf(cause, "文件不存在或不可访问: {}", cause));
  }
  if (auto st2 = platform::revealFile(path); !st2)
    return fail(wrapf(st2.error(), "打开文件位置失败: {}", st2.error()));
  return {};
}

Status OpenLogDir() {
  auto dir = LogDir();
  if (!dir) return fail(dir.error());
  if (auto st = platform::createPrivateFolders(*dir); !st) return st;
  if (auto st = platform::openFolder(*dir); !st)
    return fail(wrapf(st.error(), "打开日志目录失败: {}", st.error()));
  return {};
}

}  // namespace velmora::core
