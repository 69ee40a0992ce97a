#pragma once
// The list of temporary download files that exist right now, kept in one
// text file so that the next start can delete what a crash left behind and
// so that only registered files can be committed by path. Lines are the
// 36-character identifier followed directly by the folder. Failures are
// logged, never returned. The file and the folders it makes are open to the
// user only: the lines name where the user saves downloads.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::core {

struct tmpRegEntry {
  std::string id;
  std::string dir;
  bool operator==(const tmpRegEntry&) const = default;
};

// VELMORA_TMPREG_FILE when set (blanks only count as unset), else
// <user cache>/velmora/tmp_registry.txt; empty when the registry is off.
std::string tmpRegPath();

// One line (carriage returns at its end ignored); nullopt when damaged.
std::optional<tmpRegEntry> tmpRegParseLine(std::string_view line);

std::vector<tmpRegEntry> tmpRegReadAll();
void tmpRegAdd(std::string_view id, std::string_view dir);
void tmpRegRemove(std::string_view id);
bool tmpRegHas(std::string_view id);
// Whether id is registered as lying in dir: the same steps, repeated and
// trailing separators aside ("." and ".." count as written, links are not
// followed).
bool tmpRegHasIn(std::string_view id, const std::filesystem::path& dir);

// Deletes every registered file (folder joined with identifier) and forgets it.
void SweepTmpReg();
// The same for a list read earlier. Start-up reads the list before this run
// can start downloads of its own and sweeps it in the background, so the
// sweep never deletes a file that a download of this run is writing.
void SweepTmpRegEntries(const std::vector<tmpRegEntry>& entries);

}  // namespace velmora::core
