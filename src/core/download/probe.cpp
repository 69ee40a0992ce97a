/*
 * Asks by HEAD for a file's size and range support, turning any status but 200 into an error that
 * carries it.
 */
#include "core/download/engine_internal.hpp"
#include "core/errors/structured.hpp"

namespace velmora::core {

Result<DlProbe> dlProbeSupport(const Context& task, const std::string& url,
                               const DlTaskHeaders& headers, const DlTiming& timing) {
  DlHttpRequest req;
  req.head = true;
  req.url = url;
  req.headers = dlRequestHeaders(headers);
  req.wholeRequestLimit = timing.wholeRequestLimit;
  auto resp = dlHTTPDo(task, req);
  if (!resp) return fail(resp.error());
  if (resp->status != 200) return fail(dlNewHTTPError(resp->status, "探测下载失败"));
  // An unknown length stays -1, which dlChooseStrategy sends over one connection.
  return DlProbe{resp->contentLength, dlAcceptsRanges(resp->acceptRanges)};
}

}  // namespace velmora::core
