#include "core/cloud/api_request.hpp"

#include "core/cloud/api_base.hpp"
#include "core/http/curl_support.hpp"
#include "core/http/header_set.hpp"

namespace velmora::core {

namespace {

constexpr long kWholeExchangeLimitMs = 40'000;

size_t appendBody(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

}  // namespace

Result<std::string> apiRequestTo(const std::string& base, const Context& ctx,
                                 std::string_view method, std::string_view path,
                                 std::string_view body, std::string_view token) {
  CurlEasy h = newCurlEasy();
  if (!h)
    return fail(
        wrapf(Error::make("curl_easy_init failed"), "创建请求失败: {}", "curl_easy_init failed"));
  std::string url = base + std::string(path);
  std::string methodText(method);
  std::string bodyText(body);
  CURL* c = h.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, methodText.c_str());
  if (methodText == "HEAD") curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  if (!bodyText.empty()) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, bodyText.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bodyText.size()));
  }
  HeaderSet headers;
  headers.set("Content-Type", "application/json");
  headers.set("Accept", "application/json");
  if (!token.empty()) headers.set("Authorization", "Bearer " + std::string(token));
  // Without a body libcurl would add no Content-Type of its own; with one it must not add a form
  // type.
  CurlSlist list;
  for (const auto& line : headers.lines())
    list.reset(curl_slist_append(list.release(), line.c_str()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, kWholeExchangeLimitMs);
  std::string reply;
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, appendBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply);
  if (auto st = curlPerform(c, ctx); !st) {
    const Error& e = st.error();
    // A failure while the body arrived is a read failure, not a request failure.
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (status > 0 && !e.has(ErrorCode::Cancelled) && !e.has(ErrorCode::DeadlineExceeded) &&
        !e.has(ErrorCode::Timeout))
      return fail(wrapf(e, "读取响应失败: {}", e));
    return fail(wrapf(e, "请求失败: {}", e));
  }
  return reply;
}

Result<std::string> APIRequestCtx(const Context& ctx, std::string_view method,
                                  std::string_view path, std::string_view body,
                                  std::string_view token) {
  return apiRequestTo(defaultAPIBase(), ctx, method, path, body, token);
}

}  // namespace velmora::core
