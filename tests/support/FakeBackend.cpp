/*
 * Handles every request on one handler that copies it into a RecordedRequest and asks answer() for
 * a reply. It then pushes the record into the inbox and fills in the response. The queue and
 * default maps are shared between test threads and server threads under mutex_. Scripts can
 * therefore be changed while requests are arriving.
 */
#include "support/FakeBackend.hpp"

#include <strings.h>

#include "peers/LoopbackHttpServer.hpp"

namespace tarvolin::testing {

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
  for (const auto& [field, value] : headers) {
    // The first match wins, so a repeated field gives its earliest value.
    if (strcasecmp(field.c_str(), name.c_str()) == 0) return value;
  }
  return std::nullopt;
}

FakeBackend::FakeBackend(Options options) : options_(std::move(options)) {
  std::unique_ptr<httplib::Server> made;
  if (options_.tls) {
    certificates_ = makeTestCertificates(folder_.path(), options_.certificateHosts);
    // If certificate creation fails, server_ stays null and port_ stays 0. close() then has
    // nothing to stop.
    if (!certificates_) return;
    made = std::make_unique<httplib::SSLServer>(certificates_->certificateFile.c_str(),
                                                certificates_->keyFile.c_str());
  } else {
    made = std::make_unique<httplib::Server>();
  }
  server_ = std::make_unique<peers::LoopbackHttpServer>(std::move(made));
  auto& http = server_->server();
  const auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    // The empty braces are the header list, filled in on the next line.
    RecordedRequest request{req.method, req.target, req.path, {}, req.body};
    for (const auto& field : req.headers) request.headers.push_back(field);
    const Reply reply = answer(request);
    // The record is pushed before the handler returns. So by the time the client has its reply,
    // the request is already in the inbox.
    requests_.push(std::move(request));
    res.status = reply.status;
    // Reply::empty() has no body and no content type, so it skips set_content and sends no
    // Content-Type.
    if (!reply.body.empty() || !reply.contentType.empty()) {
      res.set_content(reply.body, reply.contentType.c_str());
    }
  };
  // Every path matches this pattern for these five methods. Matching keys off the exact method and
  // path in answer().
  const std::string any = ".*";
  http.Get(any, handler);
  http.Post(any, handler);
  http.Put(any, handler);
  http.Patch(any, handler);
  http.Delete(any, handler);
  server_->listen();
  port_ = server_->port();
}

FakeBackend::~FakeBackend() {
  close();
}

std::string FakeBackend::baseUrl() const {
  return std::string(options_.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void FakeBackend::setDefault(const std::string& method, const std::string& path, Reply reply) {
  // The reply is captured by value, so each call returns a copy of the same reply.
  setDefault(method, path, [reply](const RecordedRequest&) { return reply; });
}

void FakeBackend::setDefault(const std::string& method, const std::string& path,
                             Responder responder) {
  std::lock_guard lock(mutex_);
  defaults_[{method, path}] = std::move(responder);
}

void FakeBackend::enqueue(const std::string& method, const std::string& path, Reply reply,
                          int times) {
  std::lock_guard lock(mutex_);
  // times of zero or less queues nothing.
  auto& queue = queued_[{method, path}];
  for (int i = 0; i < times; ++i) queue.push_back(reply);
}

Reply FakeBackend::answer(const RecordedRequest& request) {
  Responder responder;
  {
    std::lock_guard lock(mutex_);
    // Replies are served oldest first, one per request, and are used up.
    auto& queue = queued_[{request.method, request.path}];
    if (!queue.empty()) {
      Reply reply = std::move(queue.front());
      queue.erase(queue.begin());
      return reply;
    }
    auto found = defaults_.find({request.method, request.path});
    if (found != defaults_.end()) responder = found->second;
  }
  // The responder was copied out under the lock and runs after releasing it. This lets it call
  // setDefault or enqueue without deadlocking on the non-recursive mutex.
  if (responder) return responder(request);
  return Reply::json(404, R"({"code":404,"msg":"Not found"})");
}

void FakeBackend::close() {
  if (server_) server_->stop();
}

}  // namespace tarvolin::testing
