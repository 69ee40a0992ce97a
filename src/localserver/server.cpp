/*
 * Answers local method calls and an event stream under /local/, passes cloud paths to the proxy
 * and serves page files for the other paths. admit judges a request from its head, and handle then
 * picks the branch by path without checking access again, so it must come second. A method runs
 * within its request or, when the call header is present, on a thread whose outcome is kept in
 * calls_ and announced through events_. serve runs a FrontDoor that stop and the counters reach
 * through door_, under doorMu_.
 */
#include "localserver/server.hpp"

#include <chrono>

#include "core/logging/log.hpp"
#include "core/util/text.hpp"
#include "localserver/json_text.hpp"
#include "localserver/page_policy.hpp"
#include "localserver/proxy.hpp"
#include "localserver/static_files.hpp"
#include "localserver/token.hpp"

namespace velmora::localserver {

namespace {

using namespace std::chrono_literals;

constexpr const char* kJSONType = "application/json; charset=utf-8";
constexpr std::string_view kSerializeFailedBody = "{\"ok\":false,\"error\":\"响应序列化失败\"}";

bool isLocalPath(std::string_view path) {
  return path.starts_with("/local/");
}
bool isProxyPath(std::string_view path) {
  return path.starts_with("/api/") || path.starts_with("/uploads/");
}

// Returns the first match over the Cookie headers, or an empty string. For "a=1; b=2" and the name
// "b", the second item loses its leading space, is split at its first "=" and gives "2"; a value
// may itself contain "=".
std::string cookieValue(const Request& req, std::string_view name) {
  auto [first, last] = req.headers.equal_range("Cookie");
  for (auto it = first; it != last; ++it) {
    const std::string& header = it->second;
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

// Runs a handler to its outcome, as both reply forms carry it.
CallOutcome runHandler(const Handler& handler, const std::string& body) {
  // An exception from the handler becomes an ordinary error, so the caller has one failure path
  // and a deferred call still gets an outcome to announce.
  core::Result<Payload> out = [&]() -> core::Result<Payload> {
    try {
      return handler(body);
    } catch (const std::exception& e) {
      return core::fail(core::Error::make(e.what()));
    }
  }();
  CallOutcome outcome;
  if (!out) {
    outcome.error = out.error().message();
    return outcome;
  }
  outcome.ok = true;
  outcome.data = std::move(*out);
  return outcome;
}

// The first 16 characters of a fresh token, or a clock count when no token can be made. Deferred
// calls report it as "host", and the method that returns kept results is given the same value.
std::string newInstance() {
  auto t = genToken();
  if (t) return t->substr(0, 16);
  return std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
}

void writeJSONBody(Response& res, std::string body) {
  res.status = 200;
  res.setContent(std::move(body), kJSONType);
}

// The page and the policy's hash must both come from this text: a difference of one byte would
// make the browser refuse the script.
std::string injectedScript(std::string_view token, std::string_view shell) {
  return "window.__velmora={token:" + jsonQuote(token) + ",shell:" + jsonQuote(shell) + "}";
}

}  // namespace

void writeErrJSON(Response& res, int status, std::string_view message) {
  res.status = status;
  res.setContent(errorReplyBody(message), kJSONType);
}

Server::Server(ServerOptions opts)
    : opts_(std::move(opts)),
      windowProxied_(opts_.maxProxyInFlight),
      otherProxied_(opts_.maxProxyInFlight),
      calls_(opts_.callClock),
      instance_(newInstance()) {
  client_ = std::make_unique<core::Client>(events_);
  methods_ = localRoutes(*client_, opts_.extra);
  // A method of this name supplied by the host takes precedence over the built-in one.
  if (!opts_.extra.count("LocalCallResults"))
    methods_["LocalCallResults"] = callResultsMethod(calls_, instance_);
  // Core methods that only read memory are answered on the event loop,
  // unless the host replaced them with its own.
  for (const char* name : {"GetAppVersion"})
    if (!opts_.extra.count(name)) quickMethods_.insert(name);
  expectedAuthorization_ = "Bearer " + opts_.token;
  if (!opts_.shellIdentifier.empty()) {
    // The first page carries the token, the second an empty one. Both come from the same
    // index.html, so when the first exists the second does too, which handleSPA relies on.
    indexHTML_ = buildInjectedIndex(opts_.token);
    if (indexHTML_) publicIndexHTML_ = buildInjectedIndex("");
  }
  // Either page may be served under this one policy, so it lists the script with the token and the
  // script without it.
  contentSecurityPolicy_ = pagePolicy({injectedScript(opts_.token, opts_.shellIdentifier),
                                       injectedScript("", opts_.shellIdentifier)});
}

Server::~Server() {
  // Deferred calls use the client and the broadcaster: they end first.
  std::vector<CallThread> threads;
  {
    std::lock_guard lk(callThreadsMu_);
    threads.swap(callThreads_);
  }
  for (auto& t : threads) t.thread.join();
}

std::unique_ptr<Server> Server::New(ServerOptions opts) {
  std::unique_ptr<Server> s(new Server(std::move(opts)));
  // Started only once the constructor has finished, so background work does not begin on a
  // half-built server.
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
  std::string script = "<script>" + injectedScript(token, opts_.shellIdentifier) + "</script>";
  std::string page(index->data);
  size_t head = page.find("</head>");
  // The script goes in just before the head's closing tag, or at the very start of a page that has
  // none.
  page.insert(head == std::string::npos ? 0 : head, script);
  return page;
}

bool Server::authorized(const Request& req) const {
  return secretsEqual(req.header("Authorization"), expectedAuthorization_);
}

bool Server::hostAllowed(const Request& req) const {
  if (!req.hasHeader("Host")) return false;
  std::string host = req.header("Host");
  std::string port = ":" + std::to_string(port_.load());
  return core::equalFoldASCII(host, "127.0.0.1" + port) ||
         core::equalFoldASCII(host, "localhost" + port);
}

bool Server::fromWindow(const Request& req) const {
  // A missing cookie reads as an empty string, which would equal an empty secret, so without a
  // secret no request counts as the window's.
  if (opts_.windowSecret.empty()) return false;
  return secretsEqual(cookieValue(req, kWindowSecretCookie), opts_.windowSecret);
}

bool Server::trusted(const Request& req) const {
  return authorized(req) || fromWindow(req);
}

core::Status Server::serve(Listener& listener) {
  // Set before the door runs, since hostAllowed compares each Host with this port.
  port_ = listener.port;
  FrontDoor door(listener, *this, opts_.limits);
  {
    std::lock_guard lk(doorMu_);
    // A stop that came before serve found no door to stop; the flag makes serve return at once
    // instead of running on.
    if (stopRequested_) return {};
    door_ = &door;
  }
  door.run();
  // The door lives on this stack frame. Clearing the pointer under the lock means stop and the
  // counters cannot use it after it is gone.
  std::lock_guard lk(doorMu_);
  door_ = nullptr;
  return {};
}

void Server::stop() {
  // Streams end first, so no request in progress waits on a page.
  events_.closeAll();
  std::lock_guard lk(doorMu_);
  stopRequested_ = true;
  if (door_) door_->stop();
}

size_t Server::connections() const {
  std::lock_guard lk(doorMu_);
  return door_ ? door_->connections() : 0;
}

uint64_t Server::bodyBytesHeld() const {
  std::lock_guard lk(doorMu_);
  return door_ ? door_->bodyBytesHeld() : 0;
}

// Everything that can refuse a request does so here, from its head, so a
// refused request costs no body reading.
Admission Server::admit(const Request& head) {
  Admission a;
  // Two Host fields leave it to each reader which one counts.
  if (head.headers.count("Host") > 1) {
    a.refusal = refusal(400);
    return a;
  }
  if (!hostAllowed(head)) {
    a.refusal.emplace();
    writeErrJSON(*a.refusal, 403, "禁止访问：Host 不匹配");
    return a;
  }
  if (isLocalPath(head.path)) {
    // The window's cookie is not enough under /local/: the bearer token is required, for the event
    // stream as well.
    if (!authorized(head)) {
      a.refusal.emplace();
      writeErrJSON(*a.refusal, 401, "未授权");
      return a;
    }
    a.bodyLimit = kLocalBodyLimit;
    // "/local/GetAppVersion" is looked up as "GetAppVersion".
    a.quick = quickMethods_.count(head.path.substr(std::string_view("/local/").size())) > 0;
    a.trusted = true;
    return a;
  }
  a.trusted = trusted(head);
  if (isProxyPath(head.path)) {
    // The window's requests have places of their own, which other programs
    // cannot take.
    a.hold = (a.trusted ? windowProxied_ : otherProxied_).tryTake();
    if (!a.hold) {
      a.refusal.emplace();
      answerAsCloud(*a.refusal, 503, "云服务请求过多，请稍后重试");
      // The proxy's own refusals carry the same protective headers as replies from the cloud.
      guardProxyReply(a.refusal->headers);
      return a;
    }
    a.bodyLimit = kProxyBodyLimit;
    return a;
  }
  a.bodyLimit = kLocalBodyLimit;
  a.quick = true;  // the pages are served from memory
  return a;
}

Response Server::refusal(int status) {
  Response res;
  switch (status) {
    case 400:
      writeErrJSON(res, 400, "请求格式错误");
      break;
    case 413:
      writeErrJSON(res, 413, "请求体过大");
      break;
    case 431:
      writeErrJSON(res, 431, "请求头过大");
      break;
    case 503:
      writeErrJSON(res, 503, "服务繁忙，请稍后重试");
      break;
    default:
      writeErrJSON(res, status, "内部错误");
      break;
  }
  return res;
}

void Server::handle(Request& req, Response& res) {
  const std::string& path = req.path;
  // Tested before the general /local/ prefix, which would otherwise look for a method named
  // "events".
  if (path == "/local/events") {
    handleEvents(req, res);
  } else if (isLocalPath(path)) {
    handleLocal(req, res);
  } else if (isProxyPath(path)) {
    handleProxy(req, res, opts_.proxyHeadTimeout);
  } else {
    handleSPA(req, res);
  }
}

void Server::handleLocal(const Request& req, Response& res) {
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
  // With this header the page gets 202 at once and learns the outcome later; without it the
  // request lasts as long as the handler.
  if (req.hasHeader(kCallHeader)) {
    startDeferred(req, res, it->second);
    return;
  }
  CallOutcome outcome = runHandler(it->second, req.body);
  // A handler's failure is still sent as HTTP 200, with the error in the body; other statuses here
  // mean that the method was not run.
  if (!outcome.ok) {
    writeJSONBody(res, localErrBody(outcome.error));
    return;
  }
  std::string failure;
  std::string body = localOKBody(outcome.data, &failure);
  if (!failure.empty()) {
    core::Logf("[local] 响应序列化失败: {}", failure);
    // The data could not be encoded, so a fixed text that needs no encoding takes its place.
    body = std::string(kSerializeFailedBody);
  }
  writeJSONBody(res, std::move(body));
}

void Server::startDeferred(const Request& req, Response& res, const Handler& handler) {
  std::string id = req.header(kCallHeader);
  // The number is checked before begin, so a malformed one is never registered, and the handler
  // does not run when begin refuses it.
  if (!validCallID(id) || !calls_.begin(id)) {
    writeErrJSON(res, 400, "调用编号无效");
    return;
  }
  // Each new deferred call first joins the threads that have ended, so they do not pile up until
  // the destructor.
  reapFinishedCalls();
  auto ended = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lk(callThreadsMu_);
    // The thread may outlive the request, so it has its own copies of the number and body. The
    // handler is reached by pointer into methods_, which must therefore stay unchanged while calls
    // run; the destructor joins the threads before the members go.
    callThreads_.push_back(
        CallThread{std::thread([this, id, handler = &handler, body = req.body, ended] {
                     CallOutcome outcome = runHandler(*handler, body);
                     if (outcome.ok) {
                       // A trial encoding: data that cannot be sent is turned into an error before
                       // it is kept, so the stored result and the event agree.
                       std::string failure;
                       (void)encodeJSON(outcome.data, &failure);
                       if (!failure.empty()) {
                         core::Logf("[local] 响应序列化失败: {}", failure);
                         outcome = CallOutcome{false, nullptr, "响应序列化失败"};
                       }
                     }
                     // Kept before it is announced, so a page that hears the event and
                     // asks at once finds the outcome.
                     calls_.finish(id, outcome);
                     events_.emitAlways(kCallResultEvent, resultEventOf(id, outcome));
                     *ended = true;
                   }),
                   ended});
  }
  Payload accepted = Payload::object();
  accepted["ok"] = true;
  accepted["accepted"] = id;
  accepted["host"] = instance_;
  res.status = 202;
  res.setContent(encodeJSON(accepted), kJSONType);
}

void Server::reapFinishedCalls() {
  std::vector<CallThread> finished;
  {
    std::lock_guard lk(callThreadsMu_);
    std::vector<CallThread> running;
    // The flag is the last thing a thread sets, so joining the finished ones below takes next to
    // no time, and running calls are left alone.
    for (auto& t : callThreads_) (*t.ended ? finished : running).push_back(std::move(t));
    callThreads_.swap(running);
  }
  for (auto& t : finished) t.thread.join();
}

// Keeps the newest streams within the limit: with a limit of 3 and three open, a fourth closes the
// oldest. The list does not keep queues alive, so entries of pages that have left are dropped
// first and do not count.
void Server::enrolStream(const std::shared_ptr<SubscriberQueue>& queue) {
  std::vector<std::shared_ptr<SubscriberQueue>> ended;
  {
    std::lock_guard lk(streamsMu_);
    std::erase_if(streams_, [](const auto& q) { return q.expired(); });
    streams_.push_back(queue);
    while (streams_.size() > opts_.maxEventStreams) {
      if (auto q = streams_.front().lock()) ended.push_back(std::move(q));
      streams_.pop_front();
    }
  }
  // Closed after the lock is released, so other streams can enrol meanwhile.
  for (auto& q : ended) q->close();
}

void Server::handleEvents(const Request&, Response& res) {
  res.status = 200;
  res.setHeader("Content-Type", "text/event-stream");
  res.setHeader("Cache-Control", "no-cache");
  res.setHeader("Connection", "keep-alive");
  Broadcaster* events = &events_;
  // Subscribing once the headers are out: the page sees the open stream at
  // once, and a stream that never started leaves no queue behind.
  res.stream = [this, events](BodyWriter& out) {
    auto queue = events->subscribe();
    enrolStream(queue);
    // Unsubscribes on every way out of the loop, whether a failed write, a closed queue or an
    // exception.
    struct Leave {
      Broadcaster* events;
      std::shared_ptr<SubscriberQueue> queue;
      ~Leave() { events->unsubscribe(queue); }
    } leave{events, queue};
    std::string batch;
    for (;;) {
      // Frames that queued up while the last write was in flight go out in
      // one write; an idle stream looks at its connection every 250 ms.
      batch.clear();
      if (queue->drain(batch, 64 * 1024, 250ms) > 0) {
        if (!out.write(batch)) return false;
        continue;
      }
      // Looked at only when drain returned nothing, so frames it still hands out go first. True
      // ends the reply properly; false drops the connection.
      if (queue->closed()) return true;
      if (out.peerGone()) return false;
    }
  };
}

void Server::handleSPA(const Request& req, Response& res) {
  res.setHeader("Content-Security-Policy", contentSecurityPolicy_);
  std::string name = req.path.empty() ? std::string() : req.path.substr(1);
  if (name.empty()) name = "index.html";
  const PageFile* file = opts_.dist.file(name);
  // A path with no file behind it gets the index page, so an address that only the page's own
  // script knows can be reloaded.
  if (!file) name = "index.html";
  if (name == "index.html" && indexHTML_) {
    res.status = 200;
    // This page may hold the token and differs with the cookie, so no cache may keep it.
    res.setHeader("Cache-Control", "no-store");
    res.setContent(fromWindow(req) ? *indexHTML_ : *publicIndexHTML_, "text/html; charset=utf-8");
    return;
  }
  // Reached without a file only when the name fell back to index.html and no injected page was
  // built; the plain file is then served if the tree has one.
  if (!file) file = opts_.dist.file(name);
  if (!file) {
    writeErrJSON(res, 404, "页面不存在");
    return;
  }
  serveStaticFile(req, res, name, *file);
}

}  // namespace velmora::localserver
