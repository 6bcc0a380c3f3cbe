#include "peers/LoopbackHttpServer.hpp"

#include <chrono>

#include "peers/Loopback.hpp"

namespace tarvolin::peers {

LoopbackHttpServer::LoopbackHttpServer(std::unique_ptr<httplib::Server> server)
    : server_(std::move(server)) {
  if (!server_) return;
  server_->set_tcp_nodelay(true);  // else each reply waits ~40 ms for delayed ACKs
  server_->set_keep_alive_max_count(1);
}

bool LoopbackHttpServer::listen(int port) {
  if (!server_ || !server_->is_valid() || thread_.joinable()) return false;
  // With port 0 it takes the port bind_to_any_port reports. A port asked for is kept only when
  // bind_to_port succeeds, else -1.
  port_ = port == 0 ? server_->bind_to_any_port("127.0.0.1")
                    : (server_->bind_to_port("127.0.0.1", port) ? port : -1);
  if (port_ <= 0) {
    port_ = 0;
    return false;
  }
  thread_ = std::thread([server = server_.get()] { server->listen_after_bind(); });
  const auto deadline = std::chrono::steady_clock::now() + kPeerWaitLimit;
  // Spins with yield until the thread reports it runs, or the deadline passes.
  while (!server_->is_running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  return server_->is_running();
}

void LoopbackHttpServer::stop() {
  if (!thread_.joinable()) return;
  server_->stop();
  thread_.join();
}

}  // namespace tarvolin::peers
