// Every local method that reads a JSON body answers a body it cannot decode
// with the decode error ("json: …"), whatever the library objects to: syntax,
// or a number beyond the range of a double, which it reports differently.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "support/local_service.hpp"

namespace velmora::localserver {
namespace {

using testing::LocalService;

const std::string kToken = "tok";

TEST(JsonBodies, UndecodableBodiesAreDecodeErrorsInEveryMethod) {
  LocalService svc(testing::sampleOptions(kToken));
  const char* methods[] = {
      "Download",
      "CancelDownloadByID",
      "CommitDownloadOnly",
      "ProbeVideoMeta",
      "ProbeLocalVideoMeta",
      "ProbeLocalVideoMetaList",
      "FetchAwemeID",
      "ProbeVideoFile",
      "ProcessVideoFile",
      "CancelProcessVideo",
      "FissionVideo",
      "InstallVideoRuntime",
      "VideoRuntimeUpdateNeeded",
      "OpenFileLocation",
  };
  const char* bodies[] = {
      R"({"share_url": 1e999})",        // beyond double, where a field is read
      R"({"x": -1e400})",               // beyond double, in a field nobody reads
      R"({"a": {"b": [0, 1.5e309]}})",  // nested
      R"([1e999])",                     // not even an object
      R"({"url": "x", "url": 1e999})",  // after a good member of the same name
      "{not json",                      // plain syntax
  };
  for (const char* method : methods) {
    for (const char* body : bodies) {
      auto r = svc.postLocal(method, body, kToken);
      ASSERT_EQ(r.status, 200) << method << " " << body;
      auto reply = nlohmann::json::parse(r.body, nullptr, false);
      ASSERT_TRUE(reply.is_object()) << r.body;
      EXPECT_EQ(reply["ok"], false) << method << " " << body;
      const std::string error = reply.value("error", "");
      EXPECT_EQ(error.rfind("json: ", 0), 0u) << method << " " << body << ": " << error;
    }
  }
}

}  // namespace
}  // namespace velmora::localserver
