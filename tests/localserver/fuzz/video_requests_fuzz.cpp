// The two processing requests the pages send as JSON text, and the source
// metadata a request's prefetched figures give the plan. Input: a request.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <tuple>

#include "core/video/probe.hpp"
#include "core/video/requests.hpp"
#include "localserver/methods_video.hpp"
#include "support/fuzz/fuzz_target.hpp"

using namespace velmora::core;
using velmora::fuzzing::broken;
using velmora::fuzzing::expect;
using Json = nlohmann::ordered_json;

namespace {

// An absent prefetch is written as null rather than left out, so the key is there in both cases.
Json prefetchJSON(const std::optional<VideoFileMeta>& m) {
  return m ? toJSON(*m) : Json(nullptr);
}

// The fields both requests have, under their own keys.
template <class Request>
Json commonFields(const Request& r) {
  // The round trip in readBack compares two documents built from this list. A field missing here
  // would be missing from both, and its loss in decoding would go unnoticed, so a new common field
  // belongs both here and in shared().
  return {{"id", r.ID},
          {"input", r.Input},
          {"output_dir", r.OutputDir},
          {"file_mode", r.FileMode},
          {"scale_min", r.ScaleMin},
          {"scale_max", r.ScaleMax},
          {"pad_mode", r.PadMode},
          {"bitrate_boost", r.BitrateBoost},
          {"bitrate_mode", r.BitrateMode},
          {"crf", r.CRF},
          {"bitrate_k", r.BitrateK},
          {"prefetch", prefetchJSON(r.Prefetch)}};
}

Json documentOf(const ProcessVideoRequest& r) {
  Json doc = commonFields(r);
  doc["noise_seed"] = r.NoiseSeed;
  return doc;
}

Json documentOf(const FissionVideoRequest& r) {
  Json doc = commonFields(r);
  doc["mode"] = r.Mode;
  doc["count"] = r.Count;
  return doc;
}

// The tuple holds references into r, so it must be compared while the request is alive. Two
// different request types yield comparable tuples because the members are listed in one order.
template <class Request>
auto shared(const Request& r) {
  return std::tie(r.ID, r.Input, r.OutputDir, r.FileMode, r.ScaleMin, r.ScaleMax, r.PadMode,
                  r.BitrateBoost, r.BitrateMode, r.CRF, r.BitrateK, r.Prefetch);
}

// A request read, written with its own keys and read again, is the same
// request; a refusal is a Decode error.
template <class Request, class Parse>
std::optional<Request> readBack(std::string_view text, Parse parse, std::string_view what) {
  auto r = parse(text);
  if (!r) {
    expect(r.error().has(ErrorCode::Decode), "a request that does not read is a Decode error",
           r.error().message());
    return std::nullopt;
  }
  // Compares the text of two documents instead of the structs. ordered_json keeps the order of
  // insertion, so equal requests give equal text.
  const std::string again = documentOf(*r).dump();
  auto reread = parse(again);
  // The test for a failed second reading comes first, since documentOf needs a value to read.
  if (!reread || documentOf(*reread).dump() != again)
    broken("a request written with its own keys reads back the same", std::string(what) + again);
  return *r;
}

void checkSourceMeta(const ProcessVideoRequest& r) {
  const bool needBitrate = needsSourceBitrate(r.BitrateMode, r.BitrateBoost);
  // No file by that name: a prefetch that is not enough fails at the probe.
  auto meta = processSourceMeta("", r.Prefetch, needBitrate);
  // A failure is an accepted outcome; the checks below bind only a plan that was made.
  if (!meta) return;
  expect(r.Prefetch.has_value(), "only prefetched figures stand in for a probe");
  expect(meta->Width > 0 && meta->Height > 0 && meta->DurationMs > 0,
         "the plan's source has a size and a duration");
  // A seed has a size of 9223372036854775807 bytes over 1 ms. A rate worked out from those two
  // figures does not fit in 64 bits, and a wrapped result could come out negative.
  expect(meta->Bitrate >= 0, "the plan's source bit rate is never negative",
         std::to_string(meta->Bitrate));
  // Zero stands for an unknown rate and is fine as long as the plan does not need one.
  if (needBitrate) expect(meta->Bitrate > 0, "a bit rate the plan needs is known");
}

}  // namespace

// The first four literals join into one request. Others sit just past a limit: 9223372036854775808
// is one more than a signed 64-bit integer holds, 4294967296 is 2 to the 32nd, and 1e400 is beyond
// a double.
std::vector<std::string> velmora::fuzzing::seeds() {
  return {
      R"({"id":"t1","input":"/v/a.mp4","output_dir":"/v/out","file_mode":"saveas","scale_min":90,)"
      R"("scale_max":110,"pad_mode":"auto","bitrate_boost":true,"bitrate_mode":"crf","crf":23,)"
      R"("bitrate_k":0,"noise_seed":7,"prefetch":{"width":1080,"height":1920,"duration_ms":15000,)"
      R"("bitrate":0,"size":2000000,"codec":"h264","r_fps":30,"avg_fps":29.97}})",
      R"({"ID":"t2","Input":"/v/b.mp4","id":"exact","mode":"deep","count":5,"CRF":3.0})",
      R"({"id":"t3","prefetch":{"width":1,"height":1,"duration_ms":1,"size":9223372036854775807}})",
      R"({"bitrate_mode":"crf","prefetch":{"width":2,"height":2,"duration_ms":3,"size":5}})",
      R"({"id":"t4","crf":2.5})",
      R"({"id":"t5","scale_min":9223372036854775808})",
      R"({"id":"t6","prefetch":{"width":4294967296}})",
      R"({"r_fps":1e400})",
      "null",
      "  ",
      R"([{"id":1}])",
      R"({"id":null,"count":-3,"bitrate_boost":false,"prefetch":null})",
  };
}

void velmora::fuzzing::check(std::string_view text) {
  // The same text goes to both decoders, whichever request it was written for. Their common fields
  // are compared only if both accept it, as one may refuse a field the other does not have.
  auto process = readBack<ProcessVideoRequest>(
      text, velmora::localserver::decodeProcessVideoRequest, "process: ");
  auto fission = readBack<FissionVideoRequest>(
      text, velmora::localserver::decodeFissionVideoRequest, "fission: ");
  if (process && fission && shared(*process) != shared(*fission))
    broken("both requests read their common fields alike", text);
  if (process) checkSourceMeta(*process);
}
