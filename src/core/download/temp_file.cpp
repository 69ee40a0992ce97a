/*
 * Ties a transfer's temporary file to the registry: adopting it records the file and then hides
 * it, discarding deletes it before dropping its entry.
 */
#include "core/download/temp_file.hpp"

#include "core/download/commit.hpp"
#include "core/download/tmp_registry.hpp"
#include "core/logging/log.hpp"
#include "platform/files.hpp"

namespace velmora::core {

void dlAdoptTemp(const DlTempName& t) {
  tmpRegAdd(t.id, t.dir);
  hideFile(t.path);
}

void dlDiscardTemp(const DlTempName& t) {
  if (auto st = platform::removeFile(t.path); !st && !platform::isNotFound(st.error()))
    Logf("[download] 删除临时文件失败: {}", st.error());
  tmpRegRemove(t.id);
}

}  // namespace velmora::core
