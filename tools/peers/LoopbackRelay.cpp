#include "peers/LoopbackRelay.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "peers/Loopback.hpp"

namespace tarvolin::peers {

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
  if (connections_.listening()) return true;
  // Listening on a port asked for by number lets it be had again after a cut, while the
  // connections closed there still linger.
  const int wanted = port_ != 0 ? port_.load() : port != 0 ? port : freeLoopbackPort();
  if (!connections_.start(wanted, [this](auto& connection) { carry(connection); })) return false;
  port_ = connections_.port();
  return true;
}

bool LoopbackRelay::isOpen() const {
  std::lock_guard control(control_);
  return connections_.listening();
}

void LoopbackRelay::cut() {
  std::lock_guard control(control_);
  connections_.stop();
}

void LoopbackRelay::carry(LoopbackConnections::Connection& connection) const {
  const int target = connectLoopback(targetPort_);
  if (target < 0) return;
  connection.setOnward(target);
  pollfd sides[2] = {{connection.client, POLLIN, 0}, {target, POLLIN, 0}};
  for (;;) {
    if (::poll(sides, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (sides[0].revents && !pass(connection.client, target)) break;
    if (sides[1].revents && !pass(target, connection.client)) break;
  }
  ::shutdown(target, SHUT_RDWR);
}

}  // namespace tarvolin::peers
