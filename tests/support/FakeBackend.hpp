// The REST backend for tests: an HTTP server (cpp-httplib) on 127.0.0.1 and a free port that
// records every request and answers from scripts. For each method and path (the target without
// its query) it answers first from the queue of scripted replies, then with the endpoint's
// default, and else 404 with a JSON body. Optionally HTTPS, with a certificate made for the
// test. close() stops it; the port then refuses connections.
//
// Header fields are recorded sorted by name (the server's own order); RawListener shows the
// order on the wire.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/Inbox.hpp"
#include "support/Loopback.hpp"
#include "support/TestCertificates.hpp"

namespace tarvolin::peers {
class LoopbackHttpServer;
}

namespace tarvolin::testing {

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query, as sent
  std::string path;    // without the query
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  /// The first value of the field (name compared without regard to case).
  std::optional<std::string> header(const std::string& name) const;
};

struct Reply {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";

  static Reply json(int status, std::string body) { return {status, std::move(body)}; }
  static Reply text(int status, std::string body) {
    return {status, std::move(body), "text/plain"};
  }
  static Reply empty(int status = 204) { return {status, "", ""}; }
  /// What the backend answers for an expired SDK token.
  static Reply tokenExpired() {
    return json(401, R"({"code":401,"msg":"Token expired","error":{"ErrorCode":"KX401"}})");
  }
};

class FakeBackend {
 public:
  using Responder = std::function<Reply(const RecordedRequest&)>;
  struct Options {
    bool tls = false;
    std::vector<std::string> certificateHosts = {"127.0.0.1"};
  };

  FakeBackend() : FakeBackend(Options{}) {}
  explicit FakeBackend(Options options);
  ~FakeBackend();
  FakeBackend(const FakeBackend&) = delete;
  FakeBackend& operator=(const FakeBackend&) = delete;

  /// "http://127.0.0.1:PORT" ("https://" with TLS), without a trailing '/'.
  std::string baseUrl() const;
  int port() const { return port_; }
  /// The authority that signed the HTTPS certificate.
  std::string caFile() const { return certificates_ ? certificates_->caFile : std::string(); }

  void setDefault(const std::string& method, const std::string& path, Reply reply);
  void setDefault(const std::string& method, const std::string& path, Responder responder);
  /// Queues the reply `times` times before the endpoint's default.
  void enqueue(const std::string& method, const std::string& path, Reply reply, int times = 1);

  const Inbox<RecordedRequest>& requests() const { return requests_; }
  void close();

 private:
  Reply answer(const RecordedRequest& request);

  Options options_;
  ScratchFolder folder_{"tarvolin-backend"};
  std::optional<TestCertificates> certificates_;
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::vector<Reply>> queued_;
  std::map<std::pair<std::string, std::string>, Responder> defaults_;
  Inbox<RecordedRequest> requests_;
  int port_ = 0;
  std::unique_ptr<peers::LoopbackHttpServer> server_;
};

}  // namespace tarvolin::testing
