/*
 * Normalises display rotations and converts the video metadata record to and from JSON. Both
 * public readers forward to one template, which runs a typed helper for each key and reports the
 * first failure.
 */
#include "core/media/video_file_meta.hpp"

#include <cmath>
#include <limits>

namespace velmora::core {

int normalRotation(double degrees) {
  // The bound also keeps lround within a 32-bit long.
  if (!std::isfinite(degrees) || std::fabs(degrees) > 1e9) return 0;
  long turned = std::lround(degrees) % 360;
  // The remainder keeps the sign of the dividend: -90 stays -90 and becomes 270, while 359.6
  // rounds to 360 and becomes 0.
  return static_cast<int>(turned < 0 ? turned + 360 : turned);
}

bool turnsSideways(double degrees) {
  // Compares whole degrees after rounding, so 89.6 counts as a quarter turn and 45 does not.
  const int r = normalRotation(degrees);
  return r == 90 || r == 270;
}

nlohmann::ordered_json toJSON(const VideoFileMeta& m) {
  // The ordered type keeps insertion order, so the order of these assignments is the order of the
  // output.
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["width"] = m.Width;
  j["height"] = m.Height;
  j["duration_ms"] = m.DurationMs;
  j["bitrate"] = m.Bitrate;
  j["size"] = m.Size;
  j["codec"] = m.Codec;
  j["r_fps"] = m.RFPS;
  j["avg_fps"] = m.AvgFPS;
  return j;
}

namespace {

Error wrongType(const char* key, const char* want) {
  return Error::make(fmt::format("视频元数据字段 {} 应为{}", key, want), ErrorCode::Decode);
}

template <class J, class Int>
Status readInt(const J& obj, const char* key, Int& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  // Unsigned values are tested first because is_number_integer is true for them too, and one above
  // the int64_t maximum would not survive the signed read below. For an int field, 3000000000
  // exceeds 2147483647 and is refused rather than narrowed.
  if (it->is_number_unsigned()) {
    auto v = it->template get<uint64_t>();
    if (v > static_cast<uint64_t>(std::numeric_limits<Int>::max()))
      return fail(wrongType(key, "整数"));
    out = static_cast<Int>(v);
    return {};
  }
  if (it->is_number_integer()) {
    auto v = it->template get<int64_t>();
    if (v < std::numeric_limits<Int>::min() || v > std::numeric_limits<Int>::max())
      return fail(wrongType(key, "整数"));
    out = static_cast<Int>(v);
    return {};
  }
  // Floating-point numbers end here as well, even 3.0.
  return fail(wrongType(key, "整数"));
}

template <class J>
Status readDouble(const J& obj, const char* key, double& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_number()) return fail(wrongType(key, "数字"));
  out = it->template get<double>();
  return {};
}

template <class J>
Status readString(const J& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_string()) return fail(wrongType(key, "字符串"));
  out = it->template get<std::string>();
  return {};
}

template <class J>
Result<VideoFileMeta> fromJSON(const J& j) {
  if (!j.is_object()) return fail(Error::make("视频元数据应为对象", ErrorCode::Decode));
  VideoFileMeta m;
  // The braced list runs every read, left to right, before the loop looks at a result. With
  // several bad keys the earliest in this list is reported, and the partly filled record is
  // dropped.
  for (Status st : {readInt(j, "width", m.Width), readInt(j, "height", m.Height),
                    readInt(j, "duration_ms", m.DurationMs), readInt(j, "bitrate", m.Bitrate),
                    readInt(j, "size", m.Size), readString(j, "codec", m.Codec),
                    readDouble(j, "r_fps", m.RFPS), readDouble(j, "avg_fps", m.AvgFPS)}) {
    if (!st) return fail(st.error());
  }
  return m;
}

}  // namespace

Result<VideoFileMeta> videoFileMetaFromJSON(const nlohmann::ordered_json& j) {
  return fromJSON(j);
}
Result<VideoFileMeta> videoFileMetaFromJSON(const nlohmann::json& j) {
  return fromJSON(j);
}

}  // namespace velmora::core
