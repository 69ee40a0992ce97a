// ffprobe's JSON document, the metadata read from it, and its frame-rate
// texts. Input: the document; each of its lines is also read as a frame rate.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/video/probe.hpp"
#include "support/fuzz/fuzz_target.hpp"

using namespace velmora::core;
using velmora::fuzzing::broken;
using velmora::fuzzing::expect;

namespace {

// Turns a reading back into a document under the key names the reader takes, so that check() can
// parse it a second time. Only fields kept by the first reading are written; whatever else the
// input held is left out.
nlohmann::json documentOf(const ffprobeOutput& out) {
  nlohmann::json doc = nlohmann::json::object();
  doc["streams"] = nlohmann::json::array();
  for (const auto& s : out.Streams) {
    nlohmann::json js = {{"codec_name", s.CodecName},
                         {"codec_type", s.CodecType},
                         {"width", s.Width},
                         {"height", s.Height},
                         {"bit_rate", s.BitRate},
                         {"r_frame_rate", s.RFrameRate},
                         {"avg_frame_rate", s.AvgFrameRate}};
    // JSON has no way to write NaN or infinity, so a stream without a finite rotation gets no side
    // data at all.
    if (std::isfinite(s.Rotation))
      js["side_data_list"] = {{{"side_data_type", "Display Matrix"}, {"rotation", s.Rotation}}};
    doc["streams"].push_back(js);
  }
  doc["format"] = {{"duration", out.Format.Duration},
                   {"bit_rate", out.Format.BitRate},
                   {"size", out.Format.Size}};
  return doc;
}

// The order of the arguments matters: a is the first reading and b the one made from
// documentOf(a). Swapping them would apply the rotation exemption to the wrong side.
bool sameOutput(const ffprobeOutput& a, const ffprobeOutput& b) {
  if (a.Streams.size() != b.Streams.size()) return false;
  for (size_t i = 0; i < a.Streams.size(); ++i) {
    const auto &x = a.Streams[i], &y = b.Streams[i];
    // A rotation that is not finite was never written out, so nothing is asked of the second
    // reading; a finite one such as -90 must come back equal.
    const bool rotation = !std::isfinite(x.Rotation) || x.Rotation == y.Rotation;
    if (x.CodecName != y.CodecName || x.CodecType != y.CodecType || x.Width != y.Width ||
        x.Height != y.Height || x.BitRate != y.BitRate || x.RFrameRate != y.RFrameRate ||
        x.AvgFrameRate != y.AvgFrameRate || !rotation)
      return false;
  }
  return a.Format.Duration == b.Format.Duration && a.Format.BitRate == b.Format.BitRate &&
         a.Format.Size == b.Format.Size;
}

// No metadata is a valid answer for a document without a usable picture, so that case ends early.
// Otherwise the result is held against the first stream whose type is exactly "video".
void checkMeta(const ffprobeOutput& out) {
  auto meta = metaFromProbe(out);
  if (!meta) return;
  const ffprobeStream* video = nullptr;
  for (const auto& s : out.Streams)
    if (s.CodecType == "video") {
      video = &s;
      break;
    }
  expect(video != nullptr, "metadata comes from a video stream");
  expect(meta->Width > 0 && meta->Height > 0, "a probed picture has a size");
  // A quarter turn swaps the sides: a 640x360 stream may be reported as 360x640, but never with a
  // side the stream does not have.
  expect((meta->Width == video->Width && meta->Height == video->Height) ||
             (meta->Width == video->Height && meta->Height == video->Width),
         "the probed size is the stream's, turned or not");
  expect(std::isfinite(meta->RFPS) && std::isfinite(meta->AvgFPS), "frame rates are finite");
  const auto args = frameRateGuardArgs(&*meta);
  if (args.empty()) return;
  expect(args.size() == 2 && args[0] == "-r", "the frame-rate guard is one -r option");
  // atoi stops at the first non-digit, so comparing the number's own text with the argument also
  // rejects forms such as "30fps" or "030".
  const int n = std::atoi(args[1].c_str());
  expect(n >= 1 && n <= 60 && std::to_string(n) == args[1],
         "a forced frame rate is 1 to 60 frames a second", args[1]);
}

// Two rules hold for any text; the exact value is checked only for fractions simple enough to be
// computed here independently.
void checkFrameRate(std::string_view text) {
  const double fps = parseRationalFPS(text);
  expect(std::isfinite(fps), "a frame rate is finite", text);
  expect(text.find('/') != std::string_view::npos || fps == 0, "a frame rate needs a fraction",
         text);
  // Small whole fractions are read exactly.
  const size_t slash = text.find('/');
  // Both sides must have 1 to 6 characters: "30000/1001" has 5 and 4 and goes on, "25/" stops
  // here. Whole numbers this short are exact in a double, so the quotient can be compared with ==.
  if (slash == std::string_view::npos || slash == 0 || slash > 6 || text.size() - slash - 1 > 6 ||
      text.size() == slash + 1)
    return;
  const std::string num(text.substr(0, slash)), den(text.substr(slash + 1));
  // This also drops a second slash, since "1/2/3" leaves "2/3" as the denominator, and keeps stod
  // from throwing on text that is no number.
  if (num.find_first_not_of("0123456789") != std::string::npos ||
      den.find_first_not_of("0123456789") != std::string::npos)
    return;
  const double a = std::stod(num), b = std::stod(den);
  expect(b == 0 ? fps == 0 : fps == a / b, "a whole fraction is read as its quotient", text);
}

}  // namespace

// The last seed is not JSON and serves the frame-rate reader: a zero denominator, a quotient that
// overflows a double, "nan" and a leading space. Among the documents are a width beyond a double,
// one beyond 32 bits, and streams given as null or as an object.
std::vector<std::string> velmora::fuzzing::seeds() {
  return {
      R"({"streams":[{"codec_name":"h264","codec_type":"video","width":1920,"height":1080,)"
      R"("bit_rate":"5000000","r_frame_rate":"30000/1001","avg_frame_rate":"30/1",)"
      R"("side_data_list":[{"side_data_type":"Display Matrix","rotation":-90}]},)"
      R"({"codec_type":"audio","codec_name":"aac"}],)"
      R"("format":{"duration":"12.345","bit_rate":"5100000","size":"7890123"}})",
      R"({"streams":[{"codec_type":"video","width":640,"height":360,"tags":{"rotate":"270"},)"
      R"("r_frame_rate":"90000/1","avg_frame_rate":"0/0"}],"format":{"duration":"N/A"}})",
      R"({"streams":[{"codec_type":"video","width":0,"height":1080}]})",
      R"({"streams":null,"format":null})",
      R"({"streams":[{"codec_type":"video","width":1e400}]})",
      R"({"streams":[{"codec_type":"video","width":3000000000,"height":2}]})",
      R"({"streams":{"a":1}})",
      R"([1,2,3])",
      "30000/1001\n25/0\n1e308/1e-308\nnan/1\n 24/1\n",
  };
}

// The lines are checked as frame rates first, so inputs that are no document still exercise that
// reader.
void velmora::fuzzing::check(std::string_view text) {
  for (std::string_view line : velmora::fuzzing::splitOn(text, '\n')) checkFrameRate(line);
  auto out = parseProbeDocument(text);
  if (!out) {
    expect(out.error().has(ErrorCode::Decode), "a document that does not read is a Decode error",
           out.error().message());
    return;
  }
  const std::string again = documentOf(*out).dump();
  auto reread = parseProbeDocument(again);
  expect(reread && sameOutput(*out, *reread), "the fields read write back and read the same",
         again);
  checkMeta(*out);
}
