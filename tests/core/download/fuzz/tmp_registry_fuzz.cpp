// The temporary-file registry: each of its lines, and the file as a whole as
// the next start reads it back and rewrites it. Input: the registry's bytes.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/download/tmp_registry.hpp"
#include "core/util/uuid.hpp"
#include "support/fuzz/fuzz_target.hpp"

using namespace velmora::core;
using velmora::fuzzing::broken;
using velmora::fuzzing::expect;

namespace {

// Builds the path once, in the static's initialiser, and sets VELMORA_TMPREG_FILE in the same
// step. check() calls this before its first tmpRegReadAll(), so the variable is in place by then.
// The process id in the folder name keeps fuzzers running side by side out of each other's file.
const std::string& registryFile() {
  static const std::string path = [] {
    // The runner points the cache folder into its work folder.
    const char* cache = std::getenv("XDG_CACHE_HOME");
    std::filesystem::path dir = std::filesystem::path(cache ? cache : "/tmp") /
                                ("tmpreg-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string file = (dir / "tmp_registry.txt").string();
    ::setenv("VELMORA_TMPREG_FILE", file.c_str(), 1);
    return file;
  }();
  return path;
}

void checkLine(std::string_view line) {
  const auto entry = tmpRegParseLine(line);
  const auto withReturn = tmpRegParseLine(std::string(line) + "\r");
  // Compares the optionals themselves, so a line that is refused must also be refused with the
  // extra carriage return.
  expect(entry == withReturn, "a carriage return at a line's end changes nothing", line);
  if (!entry) return;
  expect(isCanonicalUUID(entry->id), "a registered identifier is a UUID", line);
  expect(entry->dir.empty() || entry->dir.back() != '\r',
         "a folder never ends in a carriage return", line);
  // The folder follows the 36-character identifier with no separator, so plain concatenation gives
  // the line back.
  expect(tmpRegParseLine(entry->id + entry->dir) == entry,
         "an entry written as a line reads back as itself", line);
}

// The expected result of tmpRegReadAll(): lines that do not parse are skipped, while file order
// and repeated identifiers are kept.
std::vector<tmpRegEntry> readLineByLine(std::string_view content) {
  std::vector<tmpRegEntry> out;
  for (std::string_view line : velmora::fuzzing::splitOn(content, '\n'))
    if (auto e = tmpRegParseLine(line)) out.push_back(*e);
  return out;
}

}  // namespace

std::vector<std::string> velmora::fuzzing::seeds() {
  const std::string id = "1ef0c2a4-3b5d-6e7f-8a9b-0c1d2e3f4a5b";
  return {
      id + "/home/u/Downloads\n",
      id + "/a\r\n1EF0C2A4-3B5D-6E7F-8A9B-0C1D2E3F4A5C/b\n\n\r\n",
      id + "\n" + id + "/x\r\r\n",
      "1ef0c2a4-3b5d-6e7f-8a9b-0c1d2e3f4a5/short\n" + id + "/ok",
      id + "C:\\Users\\u\\下载\n" + id + "/again\n",
      "not-a-uuid-at-all-but-36-characters!/dir\n",
  };
}

void velmora::fuzzing::check(std::string_view content) {
  for (std::string_view line : velmora::fuzzing::splitOn(content, '\n')) checkLine(line);

  const std::string& file = registryFile();
  {
    // The inner block closes the stream before the registry is read back; otherwise bytes could
    // still sit in its buffer. Truncation drops what the previous input left.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  const std::vector<tmpRegEntry> read = tmpRegReadAll();
  if (read != readLineByLine(content))
    broken("the registry file reads as its lines do one by one", content);
  // Without an entry there is nothing to remove, and the modulo below would divide by zero.
  if (read.empty()) return;

  // Forgetting one file keeps every other entry, in order.
  const std::string gone = read[content.size() % read.size()].id;
  tmpRegRemove(gone);
  // The filter goes by identifier, not by position: if two lines carry the same id with different
  // folders, removing that id must drop both.
  std::vector<tmpRegEntry> kept;
  for (const auto& e : read)
    if (e.id != gone) kept.push_back(e);
  expect(tmpRegReadAll() == kept, "removing an entry keeps the others as they were", gone);
  expect(!tmpRegHas(gone), "a removed entry is gone", gone);
  for (const auto& e : kept) expect(tmpRegHas(e.id), "a kept entry is still there", e.id);
}
