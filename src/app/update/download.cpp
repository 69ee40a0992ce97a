/*
 * Fetches an update's signature statement and the release file itself, each with a GET that
 * follows redirects by hand. Every address, first or redirected, is checked against the address
 * rule before it is requested. The statement comes back as raw text, limited in size. The release
 * is collected in memory and handed back only when its length and SHA-256 match the
 * ReleaseStatement the caller passes in, so that statement has to be obtained first.
 */
#include "app/update/download.hpp"

#include <openssl/evp.h>

#include <chrono>

#include "core/logging/log.hpp"
#include "core/util/duration_text.hpp"
#include "platform/memory_hint.hpp"

namespace velmora::app::update {

namespace {

using Clock = std::chrono::steady_clock;

// Other 3xx replies, such as 304, are not followed and go back to the caller as the final answer.
bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct Hop {
  core::HttpOutcome outcome;
  // After redirects this differs from the address first asked for, which is why the log names it.
  std::string url;  // the address that answered last
};

// Sends GET url, following redirects by hand so each target passes the rule.
// A refused target fails with the rule's text; too many hops fail as a transport error.
core::Result<Hop> follow(const core::HttpClient& client, std::string url, AddressRule rule,
                         core::TransferLimits limits, uint64_t maxBody, size_t readBlock,
                         int maxRedirects, const core::HttpBodySink& sink) {
  for (int hop = 0;; ++hop) {
    // Runs on each pass, so a redirect cannot lead to an address the rule would refuse as a
    // starting point.
    if (auto st = checkUpdateAddress(url, rule); !st) return core::fail(st.error());
    core::HttpRequest req;
    req.url = url;
    req.limits = limits;
    // The client must not follow redirects itself, or their targets would skip the check above.
    req.redirects.follow = false;
    req.maxBodyBytes = maxBody;
    req.receiveBufferSize = readBlock;
    std::string location;
    bool redirected = false;
    auto onHead = [&](const core::HttpResponseHead& head) {
      if (!isRedirect(head.status)) return true;
      // A redirect status without a Location has nowhere to go and is treated as the final reply.
      if (const std::string* loc = head.headers.first("Location")) location = *loc;
      redirected = !location.empty();
      // The same sink serves every hop, so a redirect's own body must not be wanted here: its
      // bytes would be mixed into the file.
      return !redirected;
    };
    core::HttpOutcome out = client.send(core::Context::background(), req, onHead, sink);
    if (!redirected) return Hop{std::move(out), url};
    // With maxRedirects at 5, hops 0 to 4 may each redirect once; a redirect on hop 5 gives 6 > 5
    // and fails.
    if (hop + 1 > maxRedirects)
      return core::fail(core::errorf("stopped after {} redirects", maxRedirects));
    url = resolveLocation(url, location);
  }
}

// Two lower-case digits per byte, high half first: 10 becomes "0a".
std::string hexOf(const unsigned char* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out.push_back(digits[p[i] >> 4]);
    out.push_back(digits[p[i] & 15]);
  }
  return out;
}

}  // namespace

std::string resolveLocation(const std::string& base, const std::string& location) {
  if (location.find("://") != std::string::npos) return location;
  const size_t schemeEnd = base.find("://");
  // Searches from behind the "://" so that its slashes are not taken for the path. Without a path
  // this is npos, and the origin below is then the whole base.
  const size_t pathStart =
      schemeEnd == std::string::npos ? std::string::npos : base.find('/', schemeEnd + 3);
  const std::string origin = base.substr(0, pathStart);
  // Keeps only the scheme and its colon, since the location names its own host. This test must
  // come before the next one, because "//" also starts with "/".
  if (location.starts_with("//")) return base.substr(0, schemeEnd + 1) + location;
  if (location.starts_with("/")) return origin + location;
  std::string path = pathStart == std::string::npos ? "/" : base.substr(pathStart);
  // The query goes before the last slash is sought, as it may hold slashes itself. For a base path
  // of /a/b?p=/x and location c, this leaves /a/b, then /a/, and the result ends in /a/c.
  path = path.substr(0, path.find_first_of("?#"));
  return origin + path.substr(0, path.rfind('/') + 1) + location;
}

core::Result<std::string> fetchStatement(const core::HttpClient& client, const std::string& url,
                                         AddressRule rule, const FetchLimits& limits) {
  core::TransferLimits tl;
  tl.whole = limits.statementWhole;
  tl.connect = limits.connect;
  std::string text;
  auto sink = [&](std::string_view piece) -> core::Status {
    text.append(piece);
    return {};
  };
  auto hop = follow(client, statementAddress(url), rule, tl, kStatementMaxBytes, 0,
                    limits.maxRedirects, sink);
  if (!hop) {
    // A refused address keeps its own text without the prefix. It is recognised by comparing
    // messages, so the rule's refusal has to keep using kNotHttpsText.
    if (hop.error().message() == kNotHttpsText) return core::fail(hop.error());
    return core::fail(core::wrapf(hop.error(), "获取更新签名失败: {}", hop.error()));
  }
  const core::HttpOutcome& out = hop->outcome;
  // The status is judged before the size, so an error page over the limit is still reported as a
  // missing signature.
  if (out.head.status >= 400)
    return core::fail(core::errorf("更新文件缺少签名（源站返回 {}）", out.head.status));
  if (out.kind == core::HttpErrorKind::TooLarge)
    return core::fail(core::Error::make(kBadStatementText, core::ErrorCode::Decode));
  if (!out.ok()) return core::fail(core::wrapf(*out.error, "获取更新签名失败: {}", *out.error));
  return text;
}

core::Result<std::string> downloadRelease(const core::HttpClient& client, const std::string& url,
                                          AddressRule rule, const ReleaseStatement& statement,
                                          const FetchLimits& limits, const ProgressFn& progress) {
  const auto started = Clock::now();
  core::TransferLimits tl;
  tl.connect = limits.connect;
  // The silence limit bounds both the wait for headers and a stall in the transfer. No limit on
  // the whole download is set here, since its length depends on the release and the line.
  tl.headers = limits.silence;
  tl.stall = limits.silence;
  const uint64_t total = statement.size;
  std::string body;
  // The whole release is held in memory: a size this machine cannot hold is a refusal, not a throw.
  bool reserved = true;
  try {
    body.reserve(total);
  } catch (const std::bad_alloc&) {
    reserved = false;
  } catch (const std::length_error&) {
    reserved = false;
  }
  if (!reserved) return core::fail(core::errorf("内存不足，无法接收 {} 字节的更新文件", total));
  // Comes after the reserve, because the hint applies to that buffer. The sink never lets the body
  // outgrow total, so appending does not move it to another one.
  platform::preferHugePages(body.data(), total);
  bool oversized = false;
  auto sink = [&](std::string_view piece) -> core::Status {
    // The body never exceeds total, so the subtraction cannot wrap, whereas adding the sizes
    // might. With total 100 and 90 bytes held, a piece of 11 is refused whole.
    if (piece.size() > total - body.size()) {
      // The flag lets the code after the transfer report the size mismatch by itself and not as a
      // general read failure.
      oversized = true;
      return core::fail(core::errorf("更新文件大于签名所列的 {} 字节", total));
    }
    body.append(piece);
    if (progress) progress(body.size(), total);
    return {};
  };
  auto elapsed = [&] { return core::formatElapsed(Clock::now() - started); };
  // The client's own body limit is left wide open because the sink already enforces the exact
  // size.
  auto hop =
      follow(client, url, rule, tl, UINT64_MAX, kReleaseReadBlock, limits.maxRedirects, sink);
  if (!hop) {
    if (hop.error().message() == kNotHttpsText) return core::fail(hop.error());
    core::Logf("下载更新失败：请求异常 错误={}", hop.error());
    return core::fail(core::wrapf(hop.error(), "下载更新失败: {}", hop.error()));
  }
  const core::HttpOutcome& out = hop->outcome;
  // Checked before oversized: an error page also runs through the sink and may be longer than the
  // release, but the status is the real cause.
  if (out.headComplete && out.head.status >= 400) {
    core::Logf("下载更新失败：源站返回 {} url={}", out.head.status, hop->url);
    return core::fail(core::errorf("下载更新失败: 源站返回 {}", out.head.status));
  }
  if (oversized) return core::fail(core::errorf("更新文件大于签名所列的 {} 字节", total));
  if (!out.ok()) {
    const core::Error& e = *out.error;
    // Without a complete head the request itself failed; with one, the connection broke while the
    // body was being read, and the time spent is logged too.
    if (!out.headComplete) {
      core::Logf("下载更新失败：请求异常 错误={}", e);
      return core::fail(core::wrapf(e, "下载更新失败: {}", e));
    }
    core::Logf("下载更新失败：读取更新文件异常（已耗时 {}）错误={}", elapsed(), e);
    return core::fail(core::wrapf(e, "读取更新文件失败: {}", e));
  }
  // A transfer can end without an error and still be short. Past this test the size is exactly
  // total, since a longer body was refused above.
  if (body.size() < total)
    return core::fail(
        core::errorf("更新文件不完整: 期望 {} 字节，实收 {} 字节", total, body.size()));
  core::Logf("更新文件下载完成：{} 字节，耗时 {}", body.size(), elapsed());

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // The digest call must come first, as it sets len. The lengths are compared before the bytes,
  // and a failure of the hash itself is reported like a mismatch, so the body is returned only
  // after a match.
  if (EVP_Digest(body.data(), body.size(), digest, &len, EVP_sha256(), nullptr) != 1 ||
      len != statement.sha256.size() ||
      hexOf(digest, len) != hexOf(statement.sha256.data(), statement.sha256.size()))
    return core::fail(core::Error::make("更新文件校验失败: SHA-256 不符"));
  return body;
}

}  // namespace velmora::app::update
