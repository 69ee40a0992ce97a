#pragma once
// Where the toolchain's files live. The installed toolchain folder D and its
// staging sibling S (D's text + ".tmp") hold, per toolchain file, the
// executable, a completion marker and, in S only, the archive as downloaded.
#include <array>
#include <filesystem>
#include <string_view>

namespace velmora::core {

// Every walk over the toolchain's files goes in this order.
inline constexpr std::array<std::string_view, 2> runtimeFiles{"ffmpeg", "ffprobe"};

inline constexpr std::string_view kRuntimeVersionFile = "version.txt";

std::filesystem::path runtimeStagingDir(const std::filesystem::path& toolchainDir);
// The executable of a toolchain file, named the system's way.
std::filesystem::path runtimeExecutable(const std::filesystem::path& folder, std::string_view name);
std::filesystem::path runtimeMarker(const std::filesystem::path& folder, std::string_view name);
std::filesystem::path runtimeArchive(const std::filesystem::path& folder, std::string_view name);

// The executable exists and is not empty, and its marker exists (not read).
// Any failed look-up counts as not installed.
bool runtimeFileInstalled(const std::filesystem::path& folder, std::string_view name);

}  // namespace velmora::core
