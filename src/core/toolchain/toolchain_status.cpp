/*
 * Answers whether the installed video tools run and whether the configuration asks for a newer
 * version, with the same quick self-test behind both answers. The update check turns a failure
 * into a log line and a plain result, so its caller has no error to handle.
 */
#include "core/logging/log.hpp"
#include "core/toolchain/runtime_config.hpp"
#include "core/toolchain/runtime_version.hpp"
#include "core/toolchain/toolchain.hpp"
#include "core/util/quote_text.hpp"
#include "core/util/text.hpp"

namespace velmora::core {

bool Toolchain::ready(const Result<std::filesystem::path>& dir) const {
  return dir && videoRuntimeSelfTest(*dir, options_.quickSelfTest).has_value();
}

RuntimeUpdateCheck Toolchain::updateNeeded(std::string_view configJSON,
                                           const Result<std::filesystem::path>& dir) const {
  RuntimeUpdateCheck check;
  if (!dir) {
    Logf("升级检查：组件目录获取失败: {}", dir.error());
    return check;
  }
  // A configuration that does not parse returns with installed still false, even where the tools
  // are present, because the self-test only comes after it.
  auto config = parseVideoRuntimeConfig(configJSON);
  if (!config) {
    Logf("升级检查：组件配置 JSON 解析异常: {}", config.error());
    return check;
  }
  if (!videoRuntimeSelfTest(*dir, options_.quickSelfTest)) {
    Logf("升级检查：本地未安装组件，跳过（首次安装由视频处理动作触发引导）");
    return check;
  }
  check.installed = true;
  const std::string want(trimSpace(config->Version));
  const std::string local = readRuntimeVersion(*dir);
  // A configured version that is blank after trimming asks for no update, and neither does any
  // comparison result other than -1.
  if (!want.empty() && compareRuntimeVersion(local, want) == -1) {
    Logf("升级检查：本地版本 {} 低于配置 {}，需要升级", dlQuoteText(local), dlQuoteText(want));
    check.update = true;
  }
  if (!check.update) Logf("升级检查：组件与后台配置一致，无需升级");
  return check;
}

}  // namespace velmora::core
