// An HTTP server (cpp-httplib) served on 127.0.0.1 from a thread of its own. Replies go out at
// once (no delayed-ACK stalls), and each connection carries one request, so that stopping never
// waits for an idle kept-alive connection to time out.
#pragma once

#include <httplib.h>

#include <memory>
#include <thread>

namespace tarvolin::peers {

class LoopbackHttpServer {
 public:
  explicit LoopbackHttpServer(std::unique_ptr<httplib::Server> server);
  ~LoopbackHttpServer() { stop(); }
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  /// Where the routes are set, before listen().
  httplib::Server& server() { return *server_; }
  /// Binds 127.0.0.1:port (0: a free port) and serves; true once it runs (within
  /// kPeerWaitLimit).
  bool listen(int port = 0);
  /// The port it is bound to; 0 before listen() or when binding failed.
  int port() const { return port_; }
  /// Stops serving; the port then refuses connections.
  void stop();

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace tarvolin::peers
