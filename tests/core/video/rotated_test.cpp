// Phone videos store the sensor's picture and a turn for display. Every way
// into processing plans on the displayed picture, and an in-place job never
// gives up its source for a result that lies the other way.
#include <gtest/gtest.h>

#include <cstdio>

#include "core/video/engine.hpp"
#include "core/video/fission.hpp"
#include "video_env.hpp"

namespace velmora::core {
namespace {

using namespace velmora::testing;
namespace fs = std::filesystem;
using Json = nlohmann::json;

// GTEST_SKIP returns from the function it stands in, so this must be a macro used directly in a
// test body. From a helper function the test would carry on and fail where the tools are absent.
#define NEED_FFMPEG() \
  if (!ffmpegAvailable()) GTEST_SKIP() << "needs Debian's ffmpeg and ffprobe in /usr/bin"

// What the pages may send as the prefetch.
enum class Prefetch { FromLocalProbe, None, StoredSize };
const char* nameOf(Prefetch p) {
  switch (p) {
    case Prefetch::FromLocalProbe:
      return "pages' prefetch";
    case Prefetch::None:
      return "no prefetch";
    case Prefetch::StoredSize:
      return "stored-size prefetch";
  }
  return "";
}

// None becomes a JSON null, so the request still carries the "prefetch" key. The other two kinds
// probe the file itself and differ only in whether width and height are swapped back to the stored
// order.
Json prefetchFor(const fs::path& file, Prefetch kind) {
  if (kind == Prefetch::None) return nullptr;
  return pagesPrefetch(file, kind == Prefetch::StoredSize);
}

// The request as the pages build it, with the range 360 to 720.
Json pagesRequest(const std::string& id, const fs::path& input, const std::string& fileMode,
                  const fs::path& outDir, const std::string& pad, const std::string& rateMode,
                  Json prefetch) {
  // Both crf and bitrate_k are sent whatever the rate mode is, so bitrate_mode alone tells the
  // engine which of them counts.
  return Json{{"id", id},
              {"input", input.string()},
              {"output_dir", outDir.string()},
              {"file_mode", fileMode},
              {"scale_min", 360},
              {"scale_max", 720},
              {"pad_mode", pad},
              {"bitrate_boost", false},
              {"bitrate_mode", rateMode},
              {"crf", 26},
              {"bitrate_k", 1000},
              {"noise_seed", 0},
              {"prefetch", prefetch}};
}

TEST(TurnedVideos, ProcessingPlansOnTheDisplayedPictureInEveryModePadAndPlace) {
  NEED_FFMPEG();
  VideoFixture f;
  const TurnedSources src(f.env.folder("src"));
  const auto sources = src.all();
  struct Pad {
    std::string mode;
    std::string suffix;
    int w, h;
  };
  // Displayed 180x320 raised to a short side of 360.
  const Pad pads[] = {{"auto", "_拉伸720P", 360, 640},
                      {"portrait", "_拉伸720P", 360, 640},
                      {"landscape", "_拉伸720P_16x9", 640, 360},
                      {"", "_拉伸720P", 360, 640}};
  int row = 0;
  for (const char* rateMode : {"follow", "crf", "bitrate"}) {
    // Doubling the displayed 180x320 gives 360x640. Planning on the stored 320x180 would give
    // 640x360 for "auto", so the expected sizes tell the two plans apart.
    for (const Pad& pad : pads) {
      for (const char* fileMode : {"saveas", "inplace"}) {
        // The source changes with each row and the prefetch kind every three rows, so the nine
        // pairs repeat after nine rows: row 4 takes r270 with no prefetch. Nine is odd and the
        // file mode alternates, so rows 0 to 17 run each pair once as "saveas" and once as
        // "inplace".
        const fs::path& source = sources[row % sources.size()];
        // The cast relies on Prefetch having exactly three enumerators numbered from 0; a new one
        // needs the 3 changed too.
        const Prefetch kind = static_cast<Prefetch>((row / sources.size()) % 3);
        const std::string name = std::string(rateMode) + " × pad \"" + pad.mode + "\" × " +
                                 fileMode + " (" + source.filename().string() + ", " +
                                 nameOf(kind) + ")";
        SCOPED_TRACE(name);
        // The increment comes after source and kind were picked from the same row. The id also
        // names the folders, so no row sees another's files.
        const std::string id = "r" + std::to_string(row++);
        const bool inPlace = std::string(fileMode) == "inplace";
        const fs::path dir = f.env.folder(id);
        const fs::path in = dir / source.filename();
        // The job works on a copy because an in-place run removes its input, and the three sources
        // are used again by later rows.
        fs::copy_file(source, in);
        const fs::path out = inPlace ? dir : f.env.folder(id + "-out");
        auto r = processAsSent(f.engine, pagesRequest(id, in, fileMode, out, pad.mode, rateMode,
                                                      prefetchFor(in, kind)));
        ASSERT_TRUE(r) << r.error().message();
        ASSERT_EQ(r->Status, "done");
        // The suffix keeps the result's name apart from the source's even when both share a
        // folder, and the extension becomes .mp4 also for side_data.mov.
        EXPECT_EQ(r->Output, (out / (in.stem().string() + pad.suffix + ".mp4")).string());
        const ProbedFile p = probeFile(r->Output);
        std::printf("# %-62s -> %s %dx%d\n", name.c_str(), fs::path(r->Output).filename().c_str(),
                    p.shownWidth, p.shownHeight);
        EXPECT_EQ(p.shownWidth, pad.w);
        EXPECT_EQ(p.shownHeight, pad.h);
        EXPECT_EQ(p.rotation, 0);  // turned once, in the encode
        EXPECT_EQ(fs::exists(in), !inPlace);
        // In place, this folder began with the source in it, so a count of one means that the
        // result has taken its place.
        EXPECT_EQ(filesIn(out).size(), 1u);  // nothing hidden left beside it
      }
    }
  }
  EXPECT_TRUE(f.env.tmpDirEmpty());
}

TEST(TurnedVideos, FissionPlansOnTheDisplayedPictureAndStreamCopiesKeepTheTurn) {
  NEED_FFMPEG();
  VideoFixture f;
  const TurnedSources src(f.env.folder("src"));
  struct Case {
    const char* name;
    fs::path source;
    std::string mode;
    bool ranged;  // 360 to 720 with pad "auto", else neither
    std::string fileMode;
    Prefetch prefetch;
    std::string suffix;
    int w, h;
  } cases[] = {
      {"fast, pre-processed, save as", src.r90, "fast", true, "saveas", Prefetch::FromLocalProbe,
       "_拉伸720P", 360, 640},
      {"fast, pre-processed, in place", src.r270, "fast", true, "inplace", Prefetch::StoredSize,
       "_拉伸720P", 360, 640},
      {"deep, pre-processed, save as", src.sideData, "deep", true, "saveas", Prefetch::None,
       "_拉伸720P", 360, 640},
      {"deep, pre-processed, in place", src.r90, "deep", true, "inplace", Prefetch::FromLocalProbe,
       "_拉伸720P", 360, 640},
      // Copies keep the source's turn, and the in-place check must know it.
      {"fast copies only, in place", src.r270, "fast", false, "inplace", Prefetch::FromLocalProbe,
       "", 180, 320},
      {"deep without a range, in place", src.sideData, "deep", false, "inplace",
       Prefetch::StoredSize, "", 180, 320},
  };
  // Unlike the test above, these rows are chosen by hand: four go through a range and expect
  // 360x640, while two have none and must still show 180x320, the source's size after its turn.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "f" + std::to_string(n++);
    const bool inPlace = c.fileMode == "inplace";
    const fs::path dir = f.env.folder(id);
    const fs::path in = dir / c.source.filename();
    fs::copy_file(c.source, in);
    const fs::path out = inPlace ? dir : f.env.folder(id + "-out");
    Json j{{"id", id},
           {"input", in.string()},
           {"output_dir", out.string()},
           {"file_mode", c.fileMode},
           {"mode", c.mode},
           {"count", 2},
           {"bitrate_mode", "follow"},
           {"prefetch", prefetchFor(in, c.prefetch)}};
    // Without a range the three keys are left out altogether, not sent as zeros, so the decoder's
    // defaults apply.
    if (c.ranged) j.update({{"scale_min", 360}, {"scale_max", 720}, {"pad_mode", "auto"}});
    auto r = fissionAsSent(f.engine, j);
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(r->Outputs.size(), 2u);
    // Fast mode takes its extension from the input, while deep mode is expected to write .mp4 even
    // for side_data.mov.
    const std::string ext = c.mode == "fast" ? fissionOutputExt(in.string()) : ".mp4";
    // Copies are numbered from 1: r270.mp4 without a range gives r270_裂变1.mp4 and r270_裂变2.mp4.
    for (int k = 0; k < 2; ++k) {
      EXPECT_EQ(
          r->Outputs[k],
          (out / (in.stem().string() + c.suffix + "_裂变" + std::to_string(k + 1) + ext)).string());
      const ProbedFile p = probeFile(r->Outputs[k]);
      std::printf("# %-40s -> %s %dx%d\n", c.name, fs::path(r->Outputs[k]).filename().c_str(),
                  p.shownWidth, p.shownHeight);
      EXPECT_EQ(p.shownWidth, c.w);
      EXPECT_EQ(p.shownHeight, c.h);
    }
    EXPECT_EQ(fs::exists(in), !inPlace);
  }
  EXPECT_TRUE(f.env.tmpDirEmpty());
}

}  // namespace
}  // namespace velmora::core
