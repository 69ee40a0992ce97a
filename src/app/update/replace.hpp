#pragma once
// Putting a verified build in place of the running executable, keeping the
// old one beside it until the new one has started, and putting it back.
// The file operations come through FileLayer so each failure can be staged.
#include <filesystem>
#include <string_view>

#include "core/errors/error.hpp"
#include "platform/durable_files.hpp"

namespace velmora::app::update {

class FileLayer {
 public:
  virtual ~FileLayer() = default;
  virtual core::Result<unsigned> modeBits(const std::filesystem::path& p) = 0;
  // Creates p as a new file (never through a link) and gives the identity of what was written.
  virtual core::Result<platform::FileIdentity> createSynced(const std::filesystem::path& p,
                                                            std::string_view data,
                                                            unsigned mode) = 0;
  // The entry at p itself, a link not followed.
  virtual core::Result<platform::FileIdentity> identity(const std::filesystem::path& p) = 0;
  // The entry itself, never a link's target; a missing file is not an error.
  virtual core::Status remove(const std::filesystem::path& p) = 0;
  virtual core::Status link(const std::filesystem::path& existing,
                            const std::filesystem::path& link) = 0;
  // Replaces `to` when it exists.
  virtual core::Status rename(const std::filesystem::path& from,
                              const std::filesystem::path& to) = 0;
  virtual core::Status syncFolder(const std::filesystem::path& folder) = 0;
  virtual bool linkUnsupported(const core::Error& err) = 0;
};

// The real file system.
FileLayer& systemFileLayer();

// "." + name + ".new" and "." + name + ".old", beside the executable.
std::filesystem::path newFileOf(const std::filesystem::path& exe);
std::filesystem::path oldFileOf(const std::filesystem::path& exe);

// Writes data as a new ".new" with exe's mode bits (whatever held that name
// before is removed, a link included, and never written through), keeps exe
// as ".old" and moves ".new" under exe's name, checking before and after the
// move that the name holds the very file written. On any failure exe is left
// as it was and no ".new" or ".old" of this update remains.
core::Status replaceExecutable(FileLayer& fs, const std::filesystem::path& exe,
                               std::string_view data);

// Puts ".old" back under exe's name.
core::Status restoreExecutable(FileLayer& fs, const std::filesystem::path& exe);

// Removes ".old" once the new version is running.
core::Status dropBackup(FileLayer& fs, const std::filesystem::path& exe);

// At start-up: removes a ".new" or ".old" an interrupted update left, logging
// each. Skipped while a previous version waits for this one to report ready
// (its ".old" is what it restores when this one fails).
void cleanupUpdateLeftovers(FileLayer& fs, const std::filesystem::path& exe, bool startedByUpdate);

}  // namespace velmora::app::update
