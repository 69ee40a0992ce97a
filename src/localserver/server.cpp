#include "localserver/server.hpp"

#include <algorithm>

#include "core/logging/log.hpp"
#include "core/util/text.hpp"
#include "localserver/json_text.hpp"
#include "localserver/proxy.hpp"
#include "localserver/static_files.hpp"
#include "localserver/task_queue.hpp"
#include "localserver/token.hpp"
#include "platform/socket_watch.hpp"

namespace velmora::localserver {

namespace {

constexpr const char* kJSONType = "application/json; charset=utf-8";
constexpr std::string_view kSerializeFailedBody = "{\"ok\":false,\"error\":\"响应序列化失败\"}";

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

std::string cookieValue(const httplib::Request& req, std::string_view name) {
  for (size_t i = 0, n = req.get_header_value_count("Cookie"); i < n; ++i) {
    std::string header = req.get_header_value("Cookie", i);
    size_t pos = 0;
    while (pos < header.size()) {
      size_t semi = header.find(';', pos);
      std::string_view item(header.data() + pos,
                            (semi == std::string::npos ? header.size() : semi) - pos);
      while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
      size_t eq = item.find('=');
      if (eq != std::string_view::npos && item.substr(0, eq) == name)
        return std::string(item.substr(eq + 1));
      if (semi == std::string::npos) break;
      pos = semi + 1;
    }
  }
  return {};
}

void writeJSONBody(httplib::Response& res, const std::string& body) {
  res.status = 200;
  res.set_content(body, kJSONType);
}

}  // namespace

void writeErrJSON(httplib::Response& res, int status, std::string_view message) {
  res.status = status;
  res.set_content(errorReplyBody(message), kJSONType);
}

Server::Server(ServerOptions opts) : opts_(std::move(opts)) {
  client_ = std::make_unique<core::Client>(events_);
  methods_ = localRoutes(*client_, opts_.extra);
  expectedAuthorization_ = "Bearer " + opts_.token;
  if (!opts_.shellIdentifier.empty()) {
    indexHTML_ = buildInjectedIndex(opts_.token);
    if (indexHTML_) publicIndexHTML_ = buildInjectedIndex("");
  }
}

Server::~Server() = default;

std::unique_ptr<Server> Server::New(ServerOptions opts) {
  std::unique_ptr<Server> s(new Server(std::move(opts)));
  s->client_->startBackgroundWork();
  return s;
}

std::optional<std::string> Server::buildInjectedIndex(std::string_view token) const {
  const PageFile* index = opts_.dist.file("index.html");
  if (!index) {
    core::Logf("[local] 读取 index.html 失败，token 注入不可用: {}",
               "open index.html: file does not exist");
    return std::nullopt;
  }
  std::string script = "<script>window.__velmora={token:" + jsonQuote(token) +
                       ",shell:" + jsonQuote(opts_.shellIdentifier) + "}</script>";
  std::string page(index->data);
  size_t head = page.find("</head>");
  page.insert(head == std::string::npos ? 0 : head, script);
  return page;
}

bool Server::authorized(const httplib::Request& req) const {
  std::string got = req.get_header_value("Authorization");
  return secretsEqual(got, expectedAuthorization_);
}

bool Server::hostAllowed(const httplib::Request& req) const {
  if (!req.has_header("Host")) return false;
  std::string host = req.get_header_value("Host");
  std::string port = ":" + std::to_string(port_);
  return core::equalFoldASCII(host, "127.0.0.1" + port) ||
         core::equalFoldASCII(host, "localhost" + port);
}

bool Server::fromWindow(const httplib::Request& req) const {
  if (opts_.windowSecret.empty()) return false;
  return secretsEqual(cookieValue(req, kWindowSecretCookie), opts_.windowSecret);
}

void Server::installRoutes(httplib::Server& http, int port) {
  port_ = port;
  http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (!hostAllowed(req)) {
      writeErrJSON(res, 403, "禁止访问：Host 不匹配");
      return httplib::Server::HandlerResponse::Handled;
    }
    // Every handler answers ranges itself, and compression stays off: the
    // library would otherwise slice handler bodies a second time and
    // re-compress streamed or already-encoded bodies.
    auto& mutableReq = const_cast<httplib::Request&>(req);
    mutableReq.ranges.clear();
    mutableReq.headers.erase("Accept-Encoding");
    // A request without a declared length has no body; the library would
    // otherwise read until the connection closes.
    if (!req.has_header("Content-Length") && !req.has_header("Transfer-Encoding"))
      mutableReq.headers.emplace("Content-Length", "0");
    return httplib::Server::HandlerResponse::Unhandled;
  });
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { route(req, res); };
  const std::string any = ".*";
  http.Get(any, handler);
  http.Post(any, handler);
  http.Put(any, handler);
  http.Patch(any, handler);
  http.Delete(any, handler);
  http.Options(any, handler);
  http.set_exception_handler(
      [](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
        std::string what = "internal error";
        try {
          if (ep) std::rethrow_exception(ep);
        } catch (const std::exception& e) {
          what = e.what();
        } catch (...) {
        }
        core::Logf("[local] 请求处理异常: {}", what);
        writeErrJSON(res, 500, what);
      });
}

core::Status Server::serve(Listener& listener) {
  httplib::Server& http = *listener.http;
  installRoutes(http, listener.port);
  http.new_task_queue = [] { return new ThreadPerConnection(); };
  http.set_keep_alive_max_count(10000);
  http.set_keep_alive_timeout(30);
  http.set_read_timeout(60, 0);
  http.set_write_timeout(60, 0);
  http.set_payload_max_length(std::numeric_limits<size_t>::max());
  if (!http.listen_after_bind()) return core::fail(core::Error::make("http: Server closed"));
  return {};
}

void Server::route(const httplib::Request& req, httplib::Response& res) {
  const std::string& path = req.path;
  if (path == "/local/events" || startsWith(path, "/local/")) {
    if (!authorized(req)) {
      writeErrJSON(res, 401, "未授权");
      return;
    }
    if (path == "/local/events")
      handleEvents(req, res);
    else
      handleLocal(req, res);
    return;
  }
  if (startsWith(path, "/api/") || startsWith(path, "/uploads/")) {
    handleProxy(req, res);
    return;
  }
  handleSPA(req, res);
}

void Server::handleLocal(const httplib::Request& req, httplib::Response& res) {
  if (req.method != "POST") {
    writeErrJSON(res, 405, "仅支持 POST");
    return;
  }
  std::string name = req.path.substr(std::string_view("/local/").size());
  auto it = methods_.find(name);
  if (it == methods_.end()) {
    writeErrJSON(res, 404, "未知方法: " + name);
    return;
  }
  core::Result<Payload> out = [&]() -> core::Result<Payload> {
    try {
      return it->second(req.body);
    } catch (const std::exception& e) {
      return core::fail(core::Error::make(e.what()));
    }
  }();
  if (!out) {
    writeJSONBody(res, localErrBody(out.error().message()));
    return;
  }
  std::string failure;
  std::string body = localOKBody(*out, &failure);
  if (!failure.empty()) {
    core::Logf("[local] 响应序列化失败: {}", failure);
    body = std::string(kSerializeFailedBody);
  }
  writeJSONBody(res, body);
}

void Server::handleEvents(const httplib::Request& req, httplib::Response& res) {
  res.status = 200;
  res.set_header("Cache-Control", "no-cache");
  res.set_header("Connection", "keep-alive");
  auto queue = events_.subscribe();
  auto peer =
      std::make_shared<platform::PeerWatch>(req.local_port, req.remote_addr, req.remote_port);
  Broadcaster* events = &events_;
  res.set_chunked_content_provider(
      "text/event-stream",
      [queue, peer](size_t, httplib::DataSink& sink) {
        using namespace std::chrono_literals;
        // Frames that queued up while the last write was in flight go out
        // in one write; each write reaches the socket at once.
        std::string batch;
        for (;;) {
          if (queue->drain(batch, 64 * 1024, 250ms) > 0)
            return sink.write(batch.data(), batch.size());
          if (queue->closed() || peer->closed()) return false;
        }
      },
      [events, queue](bool) { events->unsubscribe(queue); });
}

void Server::handleSPA(const httplib::Request& req, httplib::Response& res) {
  std::string name = req.path.empty() ? std::string() : req.path.substr(1);
  if (name.empty()) name = "index.html";
  const PageFile* file = opts_.dist.file(name);
  if (!file) name = "index.html";
  if (name == "index.html" && indexHTML_) {
    res.status = 200;
    res.set_header("Cache-Control", "no-store");
    res.set_content(fromWindow(req) ? *indexHTML_ : *publicIndexHTML_, "text/html; charset=utf-8");
    return;
  }
  if (!file) file = opts_.dist.file(name);
  if (!file) {
    writeErrJSON(res, 404, "页面不存在");
    return;
  }
  serveStaticFile(req, res, name, *file);
}

}  // namespace velmora::localserver
