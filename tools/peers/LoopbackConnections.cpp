/*
 * Accepts TCP connections on a loopback listener and serves each on a detached thread, which marks
 * its Connection finished when it is done. The acceptor thread lets go of finished connections
 * before it admits the next one. stop() shuts the listener and every connection down, then closes
 * them. A Connection's own mutex and condition variable guard its onward socket and finished flag,
 * so the acceptor, stop() and the serving thread can share it. Sockets are closed only in close(),
 * after waitFinished().
 */
#include "peers/LoopbackConnections.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "peers/Loopback.hpp"

namespace tarvolin::peers {

void LoopbackConnections::Connection::setOnward(int socket) {
  std::lock_guard lock(mutex_);
  onward_ = socket;
}

int LoopbackConnections::Connection::onward() const {
  std::lock_guard lock(mutex_);
  return onward_;
}

void LoopbackConnections::Connection::markFinished() {
  std::lock_guard lock(mutex_);
  finished_ = true;
  // Wakes close(), which waits in waitFinished() before it closes the sockets.
  ended_.notify_all();
}

bool LoopbackConnections::Connection::finished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

void LoopbackConnections::Connection::waitFinished() const {
  std::unique_lock lock(mutex_);
  ended_.wait(lock, [this] { return finished_; });
}

bool LoopbackConnections::start(int port, Serve serve) {
  // A listener in place means it runs already; a second start changes nothing.
  if (listener_ >= 0) return false;
  listener_ = listenOnLoopback(port, 64);
  if (listener_ < 0) return false;
  port_ = port;
  serve_ = std::move(serve);
  stopping_ = false;
  // The thread starts only after serve_ and stopping_ are set, since acceptConnections reads both.
  acceptor_ = std::thread([this] { acceptConnections(); });
  return true;
}

void LoopbackConnections::stop() {
  if (listener_ < 0) return;
  // Set before the shutdown, so the acceptor leaves its loop whether accept4 fails or still hands
  // over a client.
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);  // wakes the blocked accept()
  acceptor_.join();
  ::close(listener_);
  listener_ = -1;
  // The list is swapped out under the lock. Shutting the sockets down wakes serving threads
  // blocked on them, so that they return and mark themselves finished.
  std::list<std::shared_ptr<Connection>> connections;
  {
    std::lock_guard lock(mutex_);
    connections.swap(connections_);
    for (const auto& connection : connections) {
      ::shutdown(connection->client, SHUT_RDWR);
      if (const int onward = connection->onward(); onward >= 0) ::shutdown(onward, SHUT_RDWR);
    }
  }
  // Closing waits for each serving thread, so it runs after the lock is released.
  for (const auto& connection : connections) close(*connection);
}

void LoopbackConnections::close(Connection& connection) {
  // The serving thread never meets a closed descriptor that may already be reused.
  connection.waitFinished();
  ::close(connection.client);
  if (const int onward = connection.onward(); onward >= 0) ::close(onward);
}

void LoopbackConnections::acceptConnections() {
  while (!stopping_) {
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      // Only these errors are retried; any other error, such as the one after stop() shut the
      // listener down, ends the thread.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    std::lock_guard lock(mutex_);
    // Connections that ended are let go here, so their sockets close on this thread only.
    for (auto it = connections_.begin(); it != connections_.end();) {
      if (!(*it)->finished()) {
        ++it;
        continue;
      }
      // This does not block: finished() already holds.
      close(**it);
      it = connections_.erase(it);
    }
    // stop() may have begun while accept4 returned. The client is closed then, not given a thread
    // that nothing would end.
    if (stopping_) {
      ::close(client);
      return;
    }
    // Shared by the list and the thread, so the Connection lives until both have let it go.
    auto connection = std::make_shared<Connection>(client);
    connections_.push_back(connection);
    // After markFinished the thread touches nothing but its own share of the connection.
    std::thread([this, connection = std::move(connection)] {
      serve_(*connection);
      ::shutdown(connection->client, SHUT_RDWR);
      connection->markFinished();
    }).detach();
  }
}

}  // namespace tarvolin::peers
