#include "peers/LoopbackRelay.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "peers/Loopback.hpp"

namespace tarvolin::peers {

struct LoopbackRelay::Connection {
  int client = -1;
  int target = -1;
  std::thread thread;
  std::atomic<bool> finished{false};
};

namespace {

// Moves what one side has to the other; false once that side is done or the other cannot take
// it.
bool pass(int from, int to) {
  char buffer[16384];
  const ssize_t n = ::recv(from, buffer, sizeof(buffer), 0);
  if (n < 0) return errno == EINTR || errno == EAGAIN;
  if (n == 0) return false;
  for (ssize_t sent = 0; sent < n;) {
    const ssize_t written = ::send(to, buffer + sent, static_cast<size_t>(n - sent), MSG_NOSIGNAL);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    sent += written;
  }
  return true;
}

}  // namespace

bool LoopbackRelay::open(int port) {
  std::lock_guard control(control_);
  if (listener_ >= 0) return true;
  // Listening on a port asked for by number lets it be had again after a cut, while the
  // connections closed there still linger.
  int wanted = port_ != 0 ? port_.load() : port != 0 ? port : freeLoopbackPort();
  const int listener = listenOnLoopback(wanted, 64);
  if (listener < 0) return false;
  listener_ = listener;
  port_ = wanted;
  acceptor_ = std::thread([this, listener] { acceptConnections(listener); });
  return true;
}

bool LoopbackRelay::isOpen() const {
  std::lock_guard control(control_);
  return listener_ >= 0;
}

void LoopbackRelay::cut() {
  std::lock_guard control(control_);
  if (listener_ < 0) return;
  ::shutdown(listener_, SHUT_RDWR);  // wakes the blocked accept()
  acceptor_.join();
  ::close(listener_);
  listener_ = -1;
  std::list<std::shared_ptr<Connection>> connections;
  {
    std::lock_guard lock(mutex_);
    connections.swap(connections_);
    for (const auto& connection : connections) {
      ::shutdown(connection->client, SHUT_RDWR);
      if (connection->target >= 0) ::shutdown(connection->target, SHUT_RDWR);
    }
  }
  for (const auto& connection : connections) {
    connection->thread.join();
    ::close(connection->client);
    if (connection->target >= 0) ::close(connection->target);
  }
}

void LoopbackRelay::acceptConnections(int listener) {
  for (;;) {
    const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // cut
    }
    std::lock_guard lock(mutex_);
    // Connections that ended are let go here, so their sockets close on this thread only.
    for (auto it = connections_.begin(); it != connections_.end();) {
      if (!(*it)->finished) {
        ++it;
        continue;
      }
      (*it)->thread.join();
      ::close((*it)->client);
      if ((*it)->target >= 0) ::close((*it)->target);
      it = connections_.erase(it);
    }
    auto connection = std::make_shared<Connection>();
    connection->client = client;
    connection->target = connectLoopback(targetPort_);
    connection->thread = std::thread([this, connection = connection.get()] {
      carry(*connection);
      connection->finished = true;
    });
    connections_.push_back(std::move(connection));
  }
}

void LoopbackRelay::carry(Connection& connection) {
  if (connection.target >= 0) {
    pollfd sides[2] = {{connection.client, POLLIN, 0}, {connection.target, POLLIN, 0}};
    for (;;) {
      if (::poll(sides, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (sides[0].revents && !pass(connection.client, connection.target)) break;
      if (sides[1].revents && !pass(connection.target, connection.client)) break;
    }
    ::shutdown(connection.target, SHUT_RDWR);
  }
  ::shutdown(connection.client, SHUT_RDWR);
}

}  // namespace tarvolin::peers
