/*
 * Adds the download methods, each of which decodes its fields, calls the client and answers with a
 * path, or with null for a cancellation. No client call is made until every field has been read
 * without error.
 */
#include "localserver/methods_download.hpp"

#include "core/util/json_fields.hpp"

namespace velmora::localserver {

void addDownloadMethods(MethodTable& table, core::Client& client) {
  // The handlers copy this pointer, not the client, which must therefore live as long as they do.
  core::Client* c = &client;
  table["Download"] = withBodyFields([c](const BodyFields& f) -> core::Result<Payload> {
    core::DownloadRequest req;
    // The braced list is built in full, left to right, before the loop starts. All six fields are
    // read even if one fails, and the error returned is the first in this order.
    for (auto st : {f.text("TaskID", req.taskID), f.text("URL", req.url),
                    f.text("SaveDir", req.saveDir), f.text("Filename", req.filename),
                    f.textMap("Headers", req.headers), f.integer("Chunks", req.chunks)}) {
      if (!st) return core::fail(st.error());
    }
    auto path = c->Download(req);
    if (!path) return core::fail(path.error());
    return Payload(*path);
  });
  table["CancelDownloadByID"] = withBodyFields([c](const BodyFields& f) -> core::Result<Payload> {
    std::string taskID;
    if (auto st = f.text("task_id", taskID); !st) return core::fail(st.error());
    // The answer is null whatever this call finds, so the page cannot learn from it whether a
    // download was stopped.
    c->CancelDownloadByID(taskID);
    return Payload(nullptr);
  });
  table["CommitDownloadOnly"] = withBodyFields([c](const BodyFields& f) -> core::Result<Payload> {
    std::string tmpPath, filename;
    for (auto st : {f.text("tmp_path", tmpPath), f.text("filename", filename)}) {
      if (!st) return core::fail(st.error());
    }
    auto path = c->CommitDownloadOnly(tmpPath, filename);
    if (!path) return core::fail(path.error());
    return Payload(*path);
  });
}

}  // namespace velmora::localserver
