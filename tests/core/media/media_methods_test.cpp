// The media local methods through a running local service.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "box_builder.hpp"
#include "sample_videos.hpp"
#include "support/local_service.hpp"
#include "support/nginx_server.hpp"
#include "support/temp_dir.hpp"

namespace velmora::localserver {
namespace {

using namespace velmora::testing;

// Exercises the media methods through a real HTTP exchange: each test starts a LocalService from
// options(), call() posts a hand-built request to it, and the parsed reply is compared as JSON.
// options() and call() share this token, so the service and the Authorization header agree. call()
// expects status 200 every time, so success and failure are told apart by the "ok" member of the
// reply alone.
const std::string kToken(64, 'm');

ServerOptions options() {
  ServerOptions o;
  o.token = kToken;
  o.dist = samplePages();
  o.shellIdentifier = "desktop";
  o.windowSecret = "secret";
  return o;
}

// POSTs body to /local/<method> and returns the reply's JSON.
nlohmann::json call(const LocalService& svc, const std::string& method, const std::string& body) {
  // Content-Length is counted from body, so an empty body goes out as a well-formed request with
  // length 0.
  std::string r =
      "POST /local/" + method + " HTTP/1.1\r\nHost: " + svc.host() +
      "\r\nConnection: close\r\nAuthorization: Bearer " + kToken +
      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\n\r\n" + body;
  std::string raw = rawExchange(svc.port(), r, testing::budget(std::chrono::seconds(20)));
  EXPECT_EQ(statusOf(raw), 200) << raw;
  // With exceptions off, a reply that is not JSON becomes a discarded value, which equals no
  // expected document, so the comparison fails instead of the parse throwing.
  return nlohmann::json::parse(bodyOf(raw), nullptr, false);
}

// Dumping through the JSON library adds the quotes and escapes backslashes and quotes, so any path
// or address can be spliced into a body.
std::string quoted(const std::string& s) {
  return nlohmann::json(s).dump();
}

TEST(MediaMethods, ProbeLocalVideoMetaAnswersItsNumbersAndTheTurn) {
  TempDir dir;
  const std::string bytes = ftyp() + simpleMoov(1080, 1920, 1000, 15500) + mdat(50);
  auto path = dir.write("a.mp4", bytes);
  LocalService svc(options());
  auto reply = call(svc, "ProbeLocalVideoMeta", R"({"path":)" + quoted(path.string()) + "}");
  // Both sides are parsed values, so the order of the members in the reply does not matter.
  EXPECT_EQ(reply, nlohmann::json::parse(
                       R"({"ok":true,"data":{"width":1080,"height":1920,"size":)" +
                       std::to_string(bytes.size()) + R"(,"duration_ms":15500,"rotation":0}})"));
  // Stored 1920x1080, turned a quarter for display: the displayed picture, and the turn.
  const std::string turned =
      ftyp() + moov({mvhdV0(1000, 2000), trak(tkhdTurned(1920, 1080, matrix(0, 1, -1, 0)))});
  auto turnedPath = dir.write("t.mp4", turned);
  reply = call(svc, "ProbeLocalVideoMeta", R"({"path":)" + quoted(turnedPath.string()) + "}");
  // The quarter turn swaps the stored sides to 1080 by 1920. The turn is given as 270, where the
  // box reader reports -90 for the same matrix.
  EXPECT_EQ(reply, nlohmann::json::parse(
                       R"({"ok":true,"data":{"width":1080,"height":1920,"size":)" +
                       std::to_string(turned.size()) + R"(,"duration_ms":2000,"rotation":270}})"));
  // Keys match regardless of letter case; nothing found is still a success.
  reply = call(svc, "ProbeLocalVideoMeta",
               R"({"PATH":)" + quoted((dir.path() / "none.mp4").string()) + "}");
  EXPECT_EQ(
      reply,
      nlohmann::json::parse(
          R"({"ok":true,"data":{"width":0,"height":0,"size":0,"duration_ms":0,"rotation":0}})"));
  // An empty body is accepted like an object without a path.
  reply = call(svc, "ProbeLocalVideoMeta", "");
  EXPECT_EQ(reply["data"]["size"], 0);
}

TEST(MediaMethods, ProbeVideoMetaReadsARemoteFile) {
  if (!ffmpegAvailable()) GTEST_SKIP() << "needs /usr/bin/ffmpeg";
  if (!nginxAvailable()) GTEST_SKIP() << "needs /usr/sbin/nginx";
  const SampleVideo& v = sampleVideos().moovAtEndLandscape;
  NginxServer nginx(sampleVideos().dir);
  LocalService svc(options());
  auto reply = call(
      svc, "ProbeVideoMeta",
      R"({"url":)" + quoted(nginx.url("/" + v.name)) + R"(,"headers":{"User-Agent":"from-page"}})");
  EXPECT_EQ(reply, nlohmann::json::parse(R"({"ok":true,"data":{"width":640,"height":360,"size":)" +
                                         std::to_string(v.size) + "}}"));
  // This sample has its moov behind the media data, so the probe needs one request for the head
  // and one for the moov.
  EXPECT_EQ(nginx.accessLogAtLeast(2).size(), 2u);
  // A server that cannot be reached is still a success, with zeros.
  reply = call(svc, "ProbeVideoMeta", R"({"url":"http://127.0.0.1:1/v.mp4"})");
  EXPECT_EQ(reply, nlohmann::json::parse(R"({"ok":true,"data":{"width":0,"height":0,"size":0}})"));
}

TEST(MediaMethods, FetchAwemeIDAnswersTheIdentifierOrEmpty) {
  LocalService svc(options());
  // The identifier is a JSON string: its 19 digits exceed 2^53, beyond which a double no longer
  // holds every integer.
  EXPECT_EQ(call(svc, "FetchAwemeID",
                 R"({"share_url":"https://www.douyin.com/video/7301234567890123456"})"),
            nlohmann::json::parse(R"({"ok":true,"data":"7301234567890123456"})"));
  EXPECT_EQ(call(svc, "FetchAwemeID", "{}"), nlohmann::json::parse(R"({"ok":true,"data":""})"));
}

TEST(MediaMethods, UndecodableBodiesAreTheOnlyFailures) {
  LocalService svc(options());
  struct Case {
    const char* method;
    const char* body;
  } cases[] = {
      {"FetchAwemeID", "[1,2]"},
      {"FetchAwemeID", R"({"share_url":5})"},
      {"ProbeVideoMeta", R"({"url":"http://127.0.0.1:1/v.mp4","headers":{"A":1}})"},
      {"ProbeVideoMeta", R"({"url":true})"},
      {"ProbeLocalVideoMeta", R"({"path":["a"]})"},
      {"ProbeLocalVideoMeta", "{not json"},
  };
  // The bodies fail in different ways: broken JSON, a top level that is not an object, and a wrong
  // type in a field or inside headers. Unlike an unreachable address, each must give an error
  // text.
  for (const auto& c : cases) {
    auto reply = call(svc, c.method, c.body);
    EXPECT_EQ(reply["ok"], false) << c.method << " " << c.body;
    EXPECT_TRUE(reply["error"].is_string() && !reply["error"].get<std::string>().empty()) << c.body;
  }
}

}  // namespace
}  // namespace velmora::localserver
