/*
 * Sends JSON requests to the cloud through one shared client and gathers the reply into a string.
 * APIRequestCtx() only supplies the base; apiRequestTo() builds the request, sends it and words
 * the errors.
 */
#include "core/cloud/api_request.hpp"

#include "core/cloud/api_base.hpp"
#include "core/http/header_set.hpp"

namespace velmora::core {

namespace {

constexpr std::chrono::milliseconds kWholeExchangeLimit{40'000};

}  // namespace

HttpClient& cloudHTTPClient() {
  // Never destroyed: requests may still be running on other threads at exit.
  static HttpClient* client = new HttpClient();
  return *client;
}

Result<std::string> apiRequestTo(const std::string& base, const Context& ctx,
                                 std::string_view method, std::string_view path,
                                 std::string_view body, std::string_view token) {
  HttpRequest req;
  req.method = std::string(method);
  req.url = base + std::string(path);
  req.body = std::string(body);
  HeaderSet headers;
  headers.set("Content-Type", "application/json");
  headers.set("Accept", "application/json");
  // An empty token means a request without sign-in, so the header is left out altogether.
  if (!token.empty()) headers.set("Authorization", "Bearer " + std::string(token));
  req.addHeaders(headers);
  req.limits.whole = kWholeExchangeLimit;

  std::string reply;
  HttpOutcome out = cloudHTTPClient().send(ctx, req, {}, [&](std::string_view piece) -> Status {
    reply.append(piece);
    return {};
  });
  if (!out.ok()) {
    const Error& e = *out.error;
    // A failure while the body arrived is a read failure, not a request failure.
    if (out.head.status > 0 && !e.has(ErrorCode::Cancelled) &&
        !e.has(ErrorCode::DeadlineExceeded) && !e.has(ErrorCode::Timeout))
      return fail(wrapf(e, "读取响应失败: {}", e));
    return fail(wrapf(e, "请求失败: {}", e));
  }
  // The HTTP status is not passed on; a caller has to tell a refusal from the reply's text.
  return reply;
}

Result<std::string> APIRequestCtx(const Context& ctx, std::string_view method,
                                  std::string_view path, std::string_view body,
                                  std::string_view token) {
  // Uses defaultAPIBase() rather than apiBase(), so VELMORA_API_BASE does not redirect these
  // calls.
  return apiRequestTo(defaultAPIBase(), ctx, method, path, body, token);
}

}  // namespace velmora::core
