#pragma once
// Moving a finished temporary file to a free final name, never replacing
// anything, waiting while another program holds the file.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "core/errors/error.hpp"

namespace velmora::core {

inline constexpr std::chrono::milliseconds kDlCommitRetryEvery{500};
inline constexpr std::chrono::seconds kDlCommitPatience{30};

// The clock, pause and rename behind a commit; tests replace them.
struct CommitHooks {
  std::function<std::chrono::steady_clock::time_point()> now = [] {
    return std::chrono::steady_clock::now();
  };
  std::function<void(std::chrono::milliseconds)> sleep;  // empty: a real sleep
  std::function<Status(const std::filesystem::path&, const std::filesystem::path&)>
      rename;  // empty: no-replace rename
};

// What to do after one rename attempt failed.
enum class CommitStep {
  PickNewName,   // the name was taken meanwhile: choose again at once
  WaitAndRetry,  // the file is locked: pause, then choose again
  GiveUpLocked,  // locked for too long
  RefuseName,    // the file system cannot hold the name there
  GiveUp,        // any other failure
};
CommitStep dlCommitNextStep(const Error& renameError, std::chrono::steady_clock::time_point now,
                            std::chrono::steady_clock::time_point deadline);

// Whether the error means that another program holds the file.
bool isCommitRetryable(const Error& err);

// Renames tmpPath into dir under name or the next free variant; returns the
// final full path. Unstructured errors: the callers put them in COMMIT form,
// except those dlIsNameTooLong accepts, which no later commit can mend.
Result<std::string> commitDownload(const std::string& tmpPath, const std::string& dir,
                                   const std::string& name, const CommitHooks& hooks = {});

// The hidden attribute of temporary files; failures are logged only.
void hideFile(const std::filesystem::path& path);
void unhideFile(const std::filesystem::path& path);

}  // namespace velmora::core
