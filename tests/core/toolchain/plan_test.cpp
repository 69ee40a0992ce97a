// The toolchain's pure parts: versions, addresses, configuration, the plan
// and the order of sources and passes.
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "core/toolchain/install_plan.hpp"
#include "core/toolchain/runtime_config.hpp"
#include "core/toolchain/runtime_progress.hpp"
#include "core/toolchain/runtime_url.hpp"
#include "core/toolchain/runtime_version.hpp"

namespace velmora::core {
namespace {

TEST(RuntimeVersion, ComparesPartByPart) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  };
  // Parts that are both whole numbers compare as numbers, so 10 beats 9 although its text sorts
  // lower. Otherwise the two parts compare as text: "1-full" is above "1", and the empty part is
  // below "0", which is why 1.2 is older than 1.2.0. The twenty nines beat the larger 21-digit
  // number because "9" sorts after "1".
  for (const Case& c : std::vector<Case>{
           {"1.2.10", "1.2.9", 1},
           {"1.2", "1.2.0", -1},  // a missing part is the empty text
           {"01", "1", 0},
           {"7.1-full", "7.1", 1},
           {"", "1", -1},
           {" 6.1 \n", "6.1", 0},
           {"+1", "1", 0},
           {"-1", "1", -1},
           // beyond 64 bits: compared as text
           {"1.99999999999999999999", "1.100000000000000000000", 1},
           {"1..2", "1.0.2", -1},
           {"5.1.9-0+deb12u1", "6.0", -1},
           {"6.0", "6.0", 0},
       }) {
    EXPECT_EQ(compareRuntimeVersion(c.a, c.b), c.want) << c.a << " vs " << c.b;
    // Swapping the sides must flip the sign, so each row also checks the opposite direction.
    EXPECT_EQ(compareRuntimeVersion(c.b, c.a), -c.want) << c.b << " vs " << c.a;
  }
}

TEST(RuntimeURL, PathsJoinTheAPIBaseWithOneSlash) {
  EXPECT_EQ(resolveRuntimeURL("/static/a.gz", "https://api.example///"),
            "https://api.example/static/a.gz");
  EXPECT_EQ(resolveRuntimeURL("/static/a.gz", "https://api.example"),
            "https://api.example/static/a.gz");
  // A full address is kept as it is; the base is used only for paths.
  EXPECT_EQ(resolveRuntimeURL("https://cdn.example/a.gz", "https://api.example/"),
            "https://cdn.example/a.gz");
  // An empty address stays empty instead of turning into the bare API base, which would look like
  // a usable source.
  EXPECT_EQ(resolveRuntimeURL("", "https://api.example/"), "");
}

TEST(RuntimeURL, CacheBustAddsNanosecondsAsAQueryParameter) {
  // This conversion compiles only where system_clock counts in nanoseconds, as it does in
  // libstdc++. The value is 1700000000 seconds and 123456789 nanoseconds, written out below as one
  // number.
  auto at = std::chrono::system_clock::time_point(std::chrono::nanoseconds(1700000000123456789));
  EXPECT_EQ(addCacheBust("https://h/a.gz", at), "https://h/a.gz?r=1700000000123456789");
  EXPECT_EQ(addCacheBust("https://h/a.gz?sig=x", at), "https://h/a.gz?sig=x&r=1700000000123456789");
  // Everything from the question mark on is cut, the signature as well as the added r.
  EXPECT_EQ(withoutQuery("https://h/a.gz?sig=x&r=1"), "https://h/a.gz");
}

TEST(RuntimeConfig, ReadsVersionAndFilesIgnoringOtherKeys) {
  // "Version" and "MIRROR" show that field names match in any letter case, unlike the file names
  // tested below.
  auto c = parseVideoRuntimeConfig(R"({
    "Version": "6.0", "extra": [1],
    "files": {
      "ffmpeg": {"url": "/a/ffmpeg.gz", "MIRROR": "http://m/ffmpeg.gz", "sha256": "AB", "size": 5},
      "other": {"url": "/x"}
    }})");
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->Version, "6.0");
  // Asserted, not expected, because at() below throws when the key is missing.
  ASSERT_EQ(c->Files.count("ffmpeg"), 1u);
  EXPECT_EQ(c->Files.at("ffmpeg").URL, "/a/ffmpeg.gz");
  EXPECT_EQ(c->Files.at("ffmpeg").Mirror, "http://m/ffmpeg.gz");
  // The digest is kept as written; reading does not change it to lower case.
  EXPECT_EQ(c->Files.at("ffmpeg").SHA256, "AB");
  // File names are data: looked up exactly.
  auto upper = parseVideoRuntimeConfig(R"({"files":{"FFMPEG":{"url":"/a"}}})");
  ASSERT_TRUE(upper);
  EXPECT_EQ(upper->Files.count("ffmpeg"), 0u);
}

TEST(RuntimeConfig, MalformedTextAndWrongTypesAreErrors) {
  // The texts fail at different depths: no JSON at all, a wrong top-level type, then wrong types
  // for files, version, a file entry and its url. Even an empty array is refused for files.
  for (const char* text : {"not json", "", "[1]", R"({"files":[]})", R"({"version":6})",
                           R"({"files":{"ffmpeg":"x"}})", R"({"files":{"ffmpeg":{"url":1}}})"}) {
    EXPECT_FALSE(parseVideoRuntimeConfig(text)) << text;
  }
}

VideoRuntimeConfig configWith(VideoRuntimeFile ffmpeg, VideoRuntimeFile ffprobe) {
  VideoRuntimeConfig c;
  c.Version = "1";
  c.Files["ffmpeg"] = std::move(ffmpeg);
  c.Files["ffprobe"] = std::move(ffprobe);
  return c;
}

TEST(RuntimePlan, EntriesAreCheckedInFileOrder) {
  // The fields are the address, the mirror and the digest, in that order.
  VideoRuntimeFile good{"/a", "", "ab"};
  EXPECT_FALSE(checkRuntimeEntries(configWith(good, good)));
  struct Case {
    VideoRuntimeConfig config;
    const char* want;
  };
  VideoRuntimeConfig onlyFFmpeg;
  onlyFFmpeg.Files["ffmpeg"] = good;
  // An entry needs a digest that is not blank and at least one address, so a mirror alone will do.
  // When both entries are bad, as in the second row, the error names ffmpeg, the first in file
  // order.
  for (const Case& c : std::vector<Case>{
           {configWith(good, {"/b", "", "  \t"}), "组件配置缺少 ffprobe 的下载信息"},
           {configWith({"", "", ""}, {"/b", "", " "}), "组件配置缺少 ffmpeg 的下载信息"},
           {configWith({"", "", "ab"}, good), "组件配置缺少 ffmpeg 的下载信息"},
           {configWith(good, {"", "http://m", "ab"}), nullptr},
           {onlyFFmpeg, "组件配置缺少 ffprobe 的下载信息"},
       }) {
    auto err = checkRuntimeEntries(c.config);
    // A null want marks a configuration that has to pass.
    if (!c.want) {
      EXPECT_FALSE(err);
      continue;
    }
    ASSERT_TRUE(err);
    EXPECT_EQ(err->message(), c.want);
  }
}

TEST(RuntimePlan, PendingFilesAndPercent) {
  // The callback tells whether a file is already installed; only those it denies remain.
  auto pending = pendingRuntimeFiles([](std::string_view n) { return n == "ffmpeg"; });
  EXPECT_EQ(pending, std::vector<std::string_view>{"ffprobe"});
  // The arguments are files done, files in all, bytes done and bytes in all. Half of the first of
  // two files gives (0 + 50/100) / 2, or 25 percent.
  EXPECT_DOUBLE_EQ(runtimeProgressPercent(0, 2, 50, 100), 25);
  EXPECT_DOUBLE_EQ(runtimeProgressPercent(1, 2, 0, 0), 50);
  EXPECT_DOUBLE_EQ(runtimeProgressPercent(0, 1, 30, 0), 0);  // total unknown
  EXPECT_DOUBLE_EQ(runtimeProgressPercent(2, 2, 0, 0), 100);
  // The main address is resolved and comes first, then the mirror; the digest "x" is no source.
  EXPECT_EQ(runtimeSources({"/a", "https://m/b", "x"}, "http://api/"),
            (std::vector<std::string>{"http://api/a", "https://m/b"}));
}

TEST(RuntimeProgress, WholePercentsHaveNoFraction) {
  // nlohmann writes a double 50 as 50.0, so the exact text here depends on whole values being
  // stored as integers.
  EXPECT_EQ(runtimeProgressPayload(50).dump(), R"({"percent":50})");
  EXPECT_EQ(runtimeProgressPayload(0).dump(), R"({"percent":0})");
  EXPECT_EQ(runtimeProgressPayload(100.0 / 3).dump(), R"({"percent":33.333333333333336})");
  // Values above 100 are capped.
  EXPECT_EQ(runtimeProgressPayload(140).dump(), R"({"percent":100})");
}

// Drives the machine with one outcome per attempt, returning the attempts
// made as (source, pass).
std::vector<std::pair<size_t, int>> drive(size_t sources, std::vector<AttemptEnd> outcomes) {
  SourcePasses passes(sources);
  std::vector<std::pair<size_t, int>> made;
  size_t k = 0;
  while (auto a = passes.next()) {
    made.emplace_back(a->source, a->pass);
    // ADD_FAILURE does not leave the function, so Fatal is recorded once the outcomes run out, to
    // end the loop.
    if (k >= outcomes.size()) ADD_FAILURE() << "more attempts than outcomes";
    passes.record(k < outcomes.size() ? outcomes[k++] : AttemptEnd::Fatal);
  }
  // Outcomes left over mean the machine gave up earlier than the case expects.
  EXPECT_EQ(k, outcomes.size()) << "outcomes left unused";
  return made;
}

// In the expected pairs sources count from 0 and passes from 1, so {1, 2} is the mirror in the
// second pass.
TEST(SourcePasses, TriesSourcesInTwoPasses) {
  using A = AttemptEnd;
  using Made = std::vector<std::pair<size_t, int>>;
  // 404 on both: no pass 2.
  EXPECT_EQ(drive(2, {A::SourceFatal, A::SourceFatal}), (Made{{0, 1}, {1, 1}}));
  // 503 on the only source: asked again in pass 2.
  EXPECT_EQ(drive(1, {A::Retryable, A::Retryable}), (Made{{0, 1}, {0, 2}}));
  // 404 on the main source, then the mirror serves it.
  EXPECT_EQ(drive(2, {A::SourceFatal, A::Verified}), (Made{{0, 1}, {1, 1}}));
  // The dead main source is skipped in pass 2.
  EXPECT_EQ(drive(2, {A::SourceFatal, A::Retryable, A::Verified}), (Made{{0, 1}, {1, 1}, {1, 2}}));
  // Four mismatches: every source in both passes.
  EXPECT_EQ(drive(2, {A::Mismatch, A::Mismatch, A::Mismatch, A::Mismatch}),
            (Made{{0, 1}, {1, 1}, {0, 2}, {1, 2}}));
  // A fatal failure ends everything at once.
  EXPECT_EQ(drive(2, {A::Fatal}), (Made{{0, 1}}));
  // With no sources the first next() already returns nothing.
  EXPECT_EQ(drive(0, {}), Made{});
}

}  // namespace
}  // namespace velmora::core
